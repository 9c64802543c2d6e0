// The service page's general part, with fixed English labels in the wide layout.
#include "pages/pages.h"

#include "pages/pages_internal.h"
#include "params/params.h"

// Writes the title, the general status and the version path in that order, with English labels and
// LAYOUT_WIDE whatever the printer language. service_page_text runs this writer over a caller's
// buffer, limited through SERVICE_PAGE_LIMIT, and returns the length written.
void service_page_into(TextOut& out) {
    const char* le = text_line_end();
    out.put("Service Page %.127s%s", g_product.product_name, le);
    out.repeat('-', LAYOUT_WIDE.rule);
    out.text("\n");
    out.text(le);
    out.put("General Status%s", le);
    general_status_into(out, LAYOUT_WIDE, false, le);
    out.text(le);
    value_label(out, LAYOUT_WIDE, "Service Information");
    out.fill(128, [](char* end, size_t room) { version_path(end, room); });
    out.text(le);
    out.text(le);
}

int service_page_text(char* buffer, size_t capacity) {
    TextOut out(buffer, bounded(capacity, SERVICE_PAGE_LIMIT));
    service_page_into(out);
    return static_cast<int>(out.length);
}
