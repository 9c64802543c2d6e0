// The hooks through which later subsystems feed the pages.
#include "core/pages/pages.h"

PageHooks g_page_hooks;
