// The hooks through which later subsystems feed the pages.
#include "pages/pages.h"

PageHooks g_page_hooks;
