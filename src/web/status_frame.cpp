// The frame of the status and info pages.
#include "web/status_frame.h"

#include "web/page_frame.h"

void StatusPageOut::begin(const char* right_title) {
    header();
    heading(page_text_of(TXT_STATUS), right_title);
}

int StatusPageOut::finish() {
    out.length += reload_button(c, end());
    return footer();
}
