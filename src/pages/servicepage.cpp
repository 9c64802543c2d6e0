// The service page sections printed as one job on a printer port.
#include "pages/pages.h"
#include "pages/page_job.h"
#include "pages/printer_pages.h"

namespace {

constexpr int SERVICE_SECTIONS = 19;
static_assert(SERVICE_SECTIONS * (PAGE_SECTION_LIMIT + 1) <= PAGE_BUFFER_SIZE,
              "every section fits the page buffer");

// Every non-empty section in order.
int build_service_page(char* buffer, size_t size, int) {
    int length = 0;
    for (int n = 0; n < SERVICE_SECTIONS; ++n)
        length += page_text(buffer + length, size - size_t(length), n);
    return length;
}

} // namespace

void servicepage(int i) {
    if (i < 0)
        page_job_print(0, 0, true, build_service_page);
    else
        page_job_print(i, i, false, build_service_page);
}
