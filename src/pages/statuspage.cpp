// The device's status page printed as a job on a printer port.
#include <cstdio>
#include <cstring>
#include <optional>

#include "pages/pages.h"
#include "ui/ui.h"
#include "pages/page_job.h"
#include "pages/printer_pages.h"

namespace {

static_assert(CONTACT_BLOCK_LIMIT + STATUS_PAGE_LIMIT <= PAGE_BUFFER_SIZE,
              "the whole status page fits the page buffer");

// The page is in German or English; any other UI language gives English for the page.
int build_status_page(char* buffer, size_t size, int language) {
    const char* code = language_code();
    std::optional<EnglishTexts> english;
    if (strcmp(code, "de") != 0 && strcmp(code, "en") != 0) english.emplace();

    int length = status_contact_block(buffer, size, language, 0, 1);
    printf("%s %d\n", "statuspage", 1071);
    length += status_page_text(buffer + length, size - size_t(length), language);
    printf("%s %d\n", "statuspage", 1073);
    return length;
}

} // namespace

void statuspage(int i) {
    int first = first_connected_port();
    if (first < 0) return;
    if (i < 0)
        page_job_print(0, first, true, build_status_page);
    else
        page_job_print(i, i, false, build_status_page);
}
