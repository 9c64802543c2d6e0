// The general status lines shared by the status page and the service page.
#include "pages/pages.h"

#include "kernel/kernel.h"
#include "pages/pages_internal.h"
#include "params/params.h"
#include "ui/ui.h"
#include "net/interface/interface.h"
#include "net/time/time_base.h"

namespace {

constexpr size_t LINK_TEXT_LIMIT = 256;
constexpr size_t DATE_TEXT_SIZE = 49; // at most 48 characters
// The software version label is laid out as if it had this many characters in every language.
constexpr int SOFTWARE_LABEL_COUNTED = 16;

// The label of UI text `id` on the status page, or its fixed English form.
const char* label(bool translated, int id, const char* english) {
    return translated ? ui_label(id) : english;
}

} // namespace

void general_status_into(TextOut& out, const PageLayout& layout, bool translated,
                         const char* network_end) {
    const char* le = text_line_end();
    value_label(out, layout, label(translated, TXT_PRINT_SERVER_MODEL, "Print server model"));
    out.put("%.127s%s", g_product.product_name, le);
    value_label(out, layout, label(translated, TXT_SERIAL_NUMBER, "Serial number"));
    out.put("%03d%04d%02d%05u%s", static_cast<int>(g_product.hw_project),
            static_cast<int>(g_product.year), static_cast<int>(g_product.month),
            g_product.serial_no, le);
    value_label(out, layout, label(translated, TXT_SOFTWARE_VERSION, "Software version"),
                SOFTWARE_LABEL_COUNTED);
    out.put("%.*s%s%s", static_cast<int>(sizeof g_software_params.version),
            g_software_params.version, le, le);
    value_label(out, layout, label(translated, TXT_HARDWARE_VERSION, "Hardware version"));
    out.put("%d.%d%s", static_cast<int>(g_product.hw_major), static_cast<int>(g_product.hw_minor),
            le);
    value_label(out, layout, label(translated, TXT_HARDWARE_ADDRESS, "Hardware address"));
    out.put("%s%s", mac_text(g_product.ethaddr0), le);
    value_label(out, layout, label(translated, TXT_NETWORK, "Network"));
    out.fill(LINK_TEXT_LIMIT, [](char* end, size_t room) { net_linkStr(end, room, 0); });
    out.text(network_end);
    value_label(out, layout, label(translated, TXT_DATE_AND_TIME, "Date and time"));
    char date[DATE_TEXT_SIZE];
    time_format(date, sizeof date, clock_ticks(), "%FT%T%z %Z");
    out.put("%s%s", date, le);
}
