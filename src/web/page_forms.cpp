// Form pieces of the configuration pages: checkboxes, button forms, the form footer and the
// language choice.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "pages/status_blocks.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {

constexpr int ALERT_TABLE_SIZE = 64; // entries 1 to 63 can be in use

// Whether number is among the decimal numbers of a comma-separated list (blanks allowed
// before a number; a number that cannot be read ends the search).
bool number_in_list(const char* list, long number) {
    const char* p = list;
    while (p && *p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        // Anything but a digit ends the search, including a sign or an empty entry: in "3,,5" the
        // 5 is not found, because the second entry starts with a comma. The cast is needed because
        // isdigit is undefined for negative char values.
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        long value = strtol(p, &end, 10);
        if (value == number) return true;
        p = end;
        // Skips whatever follows the number up to the next comma, so "5 x,7" is read as 5 and 7.
        while (*p && *p != ',')
            ++p;
        if (*p == ',') ++p;
    }
    return false;
}

struct StatusBit {
    int bit;
    UiText text;
};
// The order here is the order of the checkboxes on the page, not that of the bits. Each bit must
// appear once, or its state could not be chosen or would be offered twice.
constexpr StatusBit STATUS_BITS[] = {
    {32768, TXT_MISCELLANEOUS_ERROR},
    {16384, TXT_SERVICE_CALL},
    {1024, TXT_PAPER_LOW},
    {512, TXT_NO_SELECT},
    {256, TXT_ENGINE_ERROR},
    {32, TXT_CASSETTE_NOT_READY},
    {16, TXT_TONER_EMPTY},
    {1, TXT_PAPER_JAM},
    {2, TXT_PAPER_EMPTY},
    {8, TXT_COVER_OPEN},
    {4, TXT_TONER_LOW},
    {64, TXT_WARMING_UP},
    {128, TXT_OFFLINE},
};

void put_hidden(TextOut& out, const char* name, int value) {
    out.put("<input type=hidden name=\"%s\" value=\"%d\">\n", name, value);
}

// Step 2 of the footer: the save and continue buttons with the hidden page fields.
void put_footer_buttons(const HttpConnection& c, TextOut& out, int next_page, int stay_page) {
    // A browser sends only the name of the submit button that was pressed, so S_K_P and S_S_P tell
    // saving and continuing apart. With neither a next nor a stay page there is one unnamed
    // button; with only a stay page, one named S_K_P. With a next page there are two. Every path
    // ends the <th> that form_footer opened.
    const char* save = ui_text(TXT_SAVE, UI_TEXT_UTF8, 0);
    const char* next = ui_text(TXT_CONTINUE, UI_TEXT_UTF8, 0);
    bool has_next = next_page != PAGE_NOT_FOUND;
    bool has_stay = stay_page != PAGE_NOT_FOUND;
    // Names the page to stay on if there is one, otherwise the page being shown.
    put_hidden(out, "page", has_stay ? stay_page : c.page_id);
    if (!has_next && !has_stay) {
        out.put("<input type=submit value=\"%s\"><br><br></th>\n", save);
        return;
    }
    if (!has_next) {
        out.put("<input type=submit name=\"%s\" value=\"%s\"><br><br></th>\n", "S_K_P", save);
        return;
    }
    if (has_stay) {
        out.put("<input type=submit name=\"%s\" value=\"%s\">\n", "S_K_P", save);
    } else {
        out.put("<input type=submit value=\"%s\">\n", save);
    }
    // Sent with either button, so its presence alone does not mean that the user chose to
    // continue.
    put_hidden(out, "next", next_page);
    out.put("<input type=submit name=\"%s\" value=\"%s\"><br><br></th>\n", "S_S_P", next);
}

} // namespace

// Writes a checkbox and returns its length, or 0 if there is no capacity.
int html_checkbox(char* destination, size_t capacity, const char* name, int on) {
    if (capacity == 0) return 0;
    TextOut out(destination, capacity);
    // A browser sends nothing for a cleared checkbox. The hidden field makes a box that was on
    // send "off" when cleared. Left on, it sends "off" and then "on", so the later value has to
    // win. A box that was off and stays off sends nothing.
    if (on) out.put("<INPUT TYPE=HIDDEN NAME=\"%s\" VALUE=\"%s\">\n", name, "off");
    out.put("<INPUT NAME=\"%s\" TYPE=CHECKBOX %s VALUE=\"%s\">\n", name, on ? "CHECKED" : "", "on");
    return static_cast<int>(out.length);
}

int html_status_checkboxes(char* destination, size_t capacity, const char* name, int16_t mask) {
    if (capacity == 0) return 0;
    TextOut out(destination, capacity);
    for (const StatusBit& s : STATUS_BITS) {
        // The value 32768 does not fit in an int16_t: it is the sign bit, set exactly when the
        // mask is negative. A mask of -32767, for example, has the bits 32768 and 1 and checks the
        // miscellaneous error and the paper jam.
        bool set = s.bit == 32768 ? mask < 0 : (mask & s.bit) != 0;
        // All boxes share one name and send their bit as the value, so several fields have to be
        // combined to get the mask back.
        out.put("<input type=checkbox name=\"%s%s\" %s value=%d>%s <BR>\n", "", name,
                set ? "checked" : "", s.bit, ui_text(s.text, UI_TEXT_UTF8, 0));
    }
    return static_cast<int>(out.length);
}

int html_alert_checkboxes(char* destination, size_t capacity, int table, int port,
                          const char* suffix, const char* selected) {
    if (capacity == 0) return 0;
    TextOut out(destination, capacity);
    char prefix[16] = "";
    // Port 0 leaves the prefix empty, while port 2 makes every name start with "pp2". The buffer
    // holds "pp" and any int.
    if (port) snprintf(prefix, sizeof prefix, "pp%d", port);
    for (int number = 1; number < ALERT_TABLE_SIZE; ++number) {
        const char* text = port_alert_text(table, number);
        // Numbers without a text are not in use and get no checkbox.
        if (!text) continue;
        // The alert number is the value sent, and the same number is looked up in the selected
        // list. A null list checks nothing.
        out.put("<input type=checkbox name=\"%s%s\" %s value=%d>", prefix, suffix,
                number_in_list(selected, number) ? "checked" : "", number);
        // The alert texts come from the printer: written escaped.
        html_escape_put(out, text, strlen(text));
        out.text(" <BR>\n");
    }
    return static_cast<int>(out.length);
}

// Writes a complete form with a single button that opens a page. Because it is a form of its own,
// it must not be placed inside another one. The label is written unescaped. The name may be null,
// and the button then sends no field.
int page_button_form(const HttpConnection& connection, char* destination, int page_id,
                     const char* label, const char* name) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.text("<form action=\"");
    // page_url writes directly behind the text so far, so the length it returns must be added
    // before the next put.
    out.length += page_url(connection, destination + out.length, page_id, connection.language);
    out.text("\" method=GET>\n<input type=submit ");
    if (name) out.put("name=\"%s\" ", name);
    out.put("value=\"%s\">%s", label, "</FORM>\n");
    return static_cast<int>(out.length);
}

// Requests the current page again through a separate form, so entries the user has not saved are
// not sent.
int reload_button(const HttpConnection& connection, char* destination) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.text("<FORM ACTION=\"");
    out.length +=
        page_url(connection, destination + out.length, connection.page_id, connection.language);
    out.text("\" METHOD=GET>\n<INPUT TYPE=SUBMIT VALUE=\"");
    page_text_put(out, ui_text(TXT_RELOAD_PAGE, UI_TEXT_UTF8, 0));
    out.text("\"></FORM>\n");
    return static_cast<int>(out.length);
}

// Ends a configuration page whose form and table are still open: it closes the table, adds the
// buttons in a second table and finishes with the page footer. PAGE_NOT_FOUND as back, next or
// stay page means there is none. The result is the length written, or 0 when the buffer is full.
int form_footer(const HttpConnection& connection, char* destination, int back_page, int next_page,
                int stay_page) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.text("</tbody></TABLE>\n<hr><TABLE BORDER=\"0\" CELLPADDING=\"2\">"
             "<tbody valign=\"top\">\n<tr><th align=\"right\" valign=\"baseline\">\n");
    put_footer_buttons(connection, out, next_page, stay_page);
    // The reset button is the last field of the page's form, which ends here. It has to end before
    // the reload and back buttons, because each opens a form and HTML does not allow nested forms.
    out.put("<th width=\"250\" align=\"left\" valign=\"baseline\">"
            "<input type=reset value=\"%s\">%s</th>\n",
            ui_text(TXT_CANCEL, UI_TEXT_UTF8, 0), "</FORM>\n");
    out.text("<th width=\"250\" align=\"right\" valign=\"baseline\">");
    out.length += reload_button(connection, destination + out.length);
    // Closes the reload button's cell and opens another. Without a back page the reload cell stays
    // open, so the "</TH>" after this block fits both cases.
    if (back_page != PAGE_NOT_FOUND) {
        out.text("</th>\n<th align=\"left\" valign=\"baseline\">");
        out.length += page_button_form(connection, destination + out.length, back_page,
                                       ui_text(TXT_BACK, UI_TEXT_UTF8, 0), nullptr);
    }
    out.put("</TH>%s", "</tbody></TABLE>\n");
    out.length += page_footer(connection, destination + out.length);
    return static_cast<int>(out.length);
}

// Writes one picture of all flags with a clickable area for each language. The flags in the
// picture must stand in the order of ui_language. The alignment goes into the tags as given.
int language_flags(char* destination, size_t capacity, const char* alignment) {
    if (capacity == 0) return 0;
    TextOut out(destination, capacity);
    out.text("<TABLE BORDER=0 CELLPADDING=0 CELLSPACING=0>\n");
    out.put("<TR><TD ALIGN=%s HEIGHT=20>%s</TD></TR>\n", alignment,
            ui_text(TXT_PLEASE_CHOOSE_YOUR_LANGUAGE, UI_TEXT_UTF8, 0));
    out.put("<TR><TD ALIGN=%s><MAP NAME=\"flags\">\n", alignment);
    // Built from pieces rather than formatted: the home page writes these on every visit.
    for (int i = 0; i < UI_LANGUAGE_COUNT; ++i) {
        char coords[32];
        // Flags are 50 pixels apart and 48 of them can be clicked. The third language, i = 2,
        // starts at x = 100 and gets the area "100,0,148,30".
        int x = 50 * i;
        char* end = std::to_chars(coords, coords + sizeof coords, x).ptr;
        *end++ = ',';
        *end++ = '0';
        *end++ = ',';
        end = std::to_chars(end, coords + sizeof coords, x + 48).ptr;
        out.text("<AREA SHAPE=RECT COORDS=\"");
        // The coordinates have no terminator, as to_chars does not write one, so the length must
        // be given.
        out.text_n(coords, size_t(end - coords));
        out.text(",30\" HREF=\"/index_");
        out.text(ui_language(i).code);
        // The index page replaces the frame set around this page, so that all frames change their
        // language.
        out.text(".html\" TARGET=\"_parent\">\n");
    }
    out.text("</MAP>\n<IMG SRC=\"flags.png\" USEMAP=\"#flags\" BORDER=0>\n");
    out.text("</TD></TR></TABLE>\n");
    return static_cast<int>(out.length);
}
