// A status or info page under construction at the connection's output area: the shared page
// writer with the status frame (heading "Status" | title, reload button before the footer).
#pragma once
#include "web/page_out.h"

struct StatusPageOut : PageOut {
    using PageOut::PageOut;
    // Header and the heading "Status" | right_title with the address the client reached.
    void begin(const char* right_title);
    // Reload button and page footer; the page's length.
    int finish();
};
