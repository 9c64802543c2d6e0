// The status and service pages printed as jobs on a printer port, and the task body that
// prints them.
#include <cstdio>
#include <cstring>
#include <optional>

#include "pages/pages.h"
#include "params/params.h"
#include "ui/ui.h"
#include "pages/page_job.h"
#include "pages/printer_pages.h"
#include "printing/ports/ports.h"

namespace {

constexpr intptr_t PAGE_TYPE_SERVICE = 1;
constexpr int SERVICE_SECTIONS = 19;

static_assert(CONTACT_BLOCK_LIMIT + STATUS_PAGE_LIMIT <= PAGE_BUFFER_SIZE,
              "the whole status page fits the page buffer");
static_assert(SERVICE_SECTIONS * (PAGE_SECTION_LIMIT + 1) <= PAGE_BUFFER_SIZE,
              "every section fits the page buffer");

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

// Every non-empty section in order.
int build_service_page(char* buffer, size_t size, int) {
    int length = 0;
    for (int n = 0; n < SERVICE_SECTIONS; ++n)
        length += page_text(buffer + length, size - size_t(length), n);
    return length;
}

bool label_language(int language) {
    return language == PLANG_DATAMAX || language == PLANG_ZPL || language == PLANG_EPL2;
}

// The status page on printer port i (-1: the first connected port) in status page mode `mode`.
void status_page_in(int i, int mode) {
    int first = first_connected_port();
    if (first < 0) return;
    if (i < 0)
        page_job_print(0, first, true, mode, build_status_page);
    else
        page_job_print(i, i, false, mode, build_status_page);
}

// Halvern printers: a printer that speaks no label language of its own and is no receipt
// printer gets the page in both label languages.
void halvern_status_pages(int i) {
    int port = i < 0 ? 0 : i;
    int language = printer_language_of_device(port, g_params.sp_mode);
    if (label_language(language)) {
        status_page_in(i, language);
    } else if (str_find_nocase(port_command_set(port), "ESC/POS") < 0) {
        status_page_in(i, PLANG_DATAMAX);
        status_page_in(i, PLANG_ZPL);
    } else {
        status_page_in(i, language);
    }
}

} // namespace

void statuspage(int i) {
    status_page_in(i, g_params.sp_mode);
}

void servicepage(int i) {
    if (i < 0)
        page_job_print(0, 0, true, g_params.sp_mode, build_service_page);
    else
        page_job_print(i, i, false, g_params.sp_mode, build_service_page);
}

void page_print_task(intptr_t port, intptr_t page_type) {
    int i = port < 0 ? -1 : static_cast<int>(port);
    if (page_type == PAGE_TYPE_SERVICE) {
        servicepage(i);
        return;
    }
    if (g_edition.byte[EDITION_HALVERN])
        halvern_status_pages(i);
    else
        statuspage(i);
}
