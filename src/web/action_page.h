// The page under construction at a connection's output area, as the action and upload pages
// write it (the shared page writer).
#pragma once
#include "web/page_frame.h"
#include "web/page_out.h"

using ActionPage = PageOut;

inline const char* action_text(UiText id) {
    return page_text_of(id);
}
