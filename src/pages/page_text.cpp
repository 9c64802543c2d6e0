// The numbered sections of the service page.
#include "pages/pages.h"

#include "pages/pages_internal.h"
#include "net/interface/interface.h"

namespace {

// Writes one numbered service page section into the caller's buffer through a bounded output. The
// section's own text, if it has one, goes first; registered sections of the same number then share
// the room left. The wireless and PHY register texts also depend on g_wifi_state.
enum SectionNumber : int {
    SECTION_GENERAL = 0,
    SECTION_WIRELESS = 1,
    SECTION_WIRELESS_STATS = 16,
    SECTION_PHY_REGISTERS = 17,
};

void section_into(TextOut& out, int section) {
    switch (section) {
    case SECTION_GENERAL:
        contact_block_into(out, PLANG_ASCII, 0);
        service_page_into(out);
        break;
    case SECTION_WIRELESS:
        if (g_wifi_state == 1) {
            EnglishTexts english;
            wifi_block_into(out, 1);
        }
        break;
    case SECTION_WIRELESS_STATS:
        out.fill(out.capacity, [](char* end, size_t room) { wlan_stats_section(end, room, 0); });
        break;
    case SECTION_PHY_REGISTERS:
        if (g_wifi_state == 0)
            out.fill(out.capacity,
                     [](char* end, size_t room) { mii_register_section(end, room, 0); });
        break;
    default:
        break;
    }
    page_sections_into(out, section);
}

} // namespace

int page_text(char* buffer, size_t capacity, int section) {
    // The extra byte holds the NUL, so a large buffer yields at most 1024 characters.
    TextOut out(buffer, bounded(capacity, PAGE_SECTION_LIMIT + 1));
    section_into(out, section);
    return static_cast<int>(out.length);
}
