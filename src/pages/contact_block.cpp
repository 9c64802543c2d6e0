// The contact lines that precede the status page: the firm, and in the standard edition the
// maker's address, telephone, fax, support and web site.
#include "pages/pages.h"

#include "net/ipconfig/ipconfig.h"
#include "pages/pages_internal.h"
#include "params/params.h"

#include <cstring>

namespace {

// The maker's numbers and addresses (not translated).
constexpr const char* MAKER_PHONE = "+49 421 555 0100";
constexpr const char* MAKER_FAX = "+49 421 555 0199";
constexpr const char* MAKER_SUPPORT = "support@qev-drucknetz.example";
constexpr const char* MAKER_WEB_SITE = "www.qev-drucknetz.example";

constexpr int CONTACT_LABEL_WIDTH = 13;

// Lines the colons up by padding the label to CONTACT_LABEL_WIDTH, counted in bytes. A label of 5
// gets 8 spaces; one of 13 or more gets a single space and pushes its colon to the right.
void contact_line(TextOut& out, int label_id, const char* value, const char* le) {
    const char* label = ui_label(label_id);
    int length = static_cast<int>(strlen(label));
    out.text(label);
    out.repeat(' ', length < CONTACT_LABEL_WIDTH ? CONTACT_LABEL_WIDTH - length : 1);
    out.text(": ");
    out.text(value);
    out.text(le);
}

// Puts the device's own IP and MAC address before the firm's name, with an empty line after each
// part; the partner flag only changes which name is printed.
void halvern_block(TextOut& out, const char* le) {
    char address[IPV4_TEXT_SIZE];
    ipv4_format(ip_settings().address, address, 0);
    out.text(address);
    out.text(le);
    out.text(mac_text(g_product.ethaddr0));
    out.text(le);
    out.text(le);
    out.text(ui_label(g_edition.byte[EDITION_PARTNER] ? TXT_MAKER_NAME : TXT_HALVERN_NAME));
    out.text(le);
    out.text(le);
}

// The address and contact lines need both the standard edition and a language other than ZPL.
// Otherwise the block is just the name and the closing empty line, which is written in every case.
void edition_block(TextOut& out, int printer_language, const char* le) {
    bool standard = !g_edition.byte[EDITION_QEL];
    out.text(ui_label(standard ? TXT_MAKER_NAME : TXT_CUSTOMER_NAME));
    out.text(le);
    if (standard && printer_language != PLANG_ZPL) {
        out.text(ui_label(TXT_MAKER_STREET));
        out.text(le);
        out.text(ui_label(TXT_MAKER_TOWN));
        out.text(le);
        contact_line(out, TXT_PHONE, MAKER_PHONE, le);
        contact_line(out, TXT_FAX, MAKER_FAX, le);
        contact_line(out, TXT_SUPPORT, MAKER_SUPPORT, le);
        contact_line(out, TXT_MAKER_HOMEPAGE, MAKER_WEB_SITE, le);
    }
    out.text(le);
}

void contact_texts(TextOut& out, int printer_language) {
    const char* le = text_line_end();
    if (g_edition.byte[EDITION_HALVERN])
        halvern_block(out, le);
    else
        edition_block(out, printer_language, le);
}

} // namespace

void contact_block_into(TextOut& out, int printer_language, int translated) {
    if (translated) {
        contact_texts(out, printer_language);
    } else {
        // The object has to be named so that it lives until contact_texts returns; an unnamed
        // temporary would be destroyed before the labels are fetched.
        EnglishTexts english;
        contact_texts(out, printer_language);
    }
}

// Returns the length the writer has reached; with skip set nothing is added to it.
int status_contact_block(char* buffer, size_t capacity, int printer_language, int skip,
                         int translated) {
    TextOut out(buffer, bounded(capacity, CONTACT_BLOCK_LIMIT));
    if (!skip) contact_block_into(out, printer_language, translated);
    return static_cast<int>(out.length);
}
