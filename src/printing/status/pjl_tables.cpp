// Readers of the session's table texts: cells, the HTML and plain forms of a table, and the
// media types and their weights. Table texts come from the printer: the HTML form escapes them.
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "printing/status/pjl.h"

namespace {

// Fits the longest key exactly: "M", a name of PJL_TEXT_SIZE - 1 characters, "WEIGHT=" and the
// NUL.
constexpr size_t MEDIA_KEY_SIZE = PJL_TEXT_SIZE + 8;

// Copies the item at `at` up to a tab, NUL, CR or LF when it is shorter than size.
int copy_item(const char* at, char* buffer, size_t size) {
    size_t n = strcspn(at, "\t\r\n");
    // An item is copied whole or not at all; one of exactly size characters is refused too, as the
    // NUL needs a byte.
    if (n >= size) return -1;
    memcpy(buffer, at, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Gives the position just after the count-th c, or null when the text holds fewer. The search does
// not stop at line ends.
const char* skip_past(const char* at, char c, int count) {
    for (int i = 0; i < count && at; ++i) {
        at = strchr(at, c);
        if (at) ++at;
    }
    return at;
}

} // namespace

// Row 0 is the line after the table's first line. A negative column reads the text after the first
// tab, column 0 the text after the second: in "\tUPPER\tLETTER", -1 gives UPPER and 0 gives
// LETTER. An empty cell returns 0, a missing or oversized one -1.
int pjl_table_cell(const char* table, int row, int column, char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    if (!table || row < 0 || size == 0) return -1;
    const char* at = skip_past(table, '\n', row + 1);
    if (!at) return -1;
    const char* line_end = at + strcspn(at, "\n");
    at = skip_past(at, '\t', column < 0 ? 1 : column + 2);
    // The tab search may have run into a later row; a cell starting right at line_end is still
    // valid, just empty.
    if (!at || at > line_end) return -1;
    return copy_item(at, buffer, size);
}

int pjl_table_html(PJL_Parser*, TextOut& out, const char* table) {
    size_t start = out.length;
    out.text("<TABLE BORDER=\"1\" CELLPADDING=\"2\"><tbody valign=top>\n");
    bool first_line = true;
    for (const char* c = table ? table : ""; *c;) {
        size_t run = strcspn(c, "\t\r\n");
        html_escape_put(out, c, run);
        c += run;
        if (*c == '\t') {
            out.text(first_line ? "<TH> " : "<TD> ");
        } else if (*c == '\n') {
            out.text("\n<TR> ");
            first_line = false;
        }
        // At the closing NUL c must stay put, or the loop would read past the text.
        if (*c) ++c;
    }
    out.text("</TABLE>\n");
    return static_cast<int>(out.length - start);
}

// Rows are joined, as CR and LF are dropped: "A\tB\r\n\tC" with ", " gives "A, B, C" and returns
// 7. No NUL is written, so callers need the returned length.
int pjl_table_text(PJL_Parser*, char* out, size_t size, const char* table, const char* separator) {
    size_t n = 0;
    size_t sep = strlen(separator);
    for (const char* c = table ? table : ""; *c; ++c) {
        if (*c == '\r' || *c == '\n') continue;
        if (*c == '\t' && n > 0) {
            if (n + sep > size) break;
            memcpy(out + n, separator, sep);
            n += sep;
            continue;
        }
        if (n + 1 > size) break;
        out[n++] = *c;
    }
    return static_cast<int>(n);
}

int pjl_media_type(PJL_Parser* s, int n, char* buffer, size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    if (!s || n < 1 || n > s->media_type_count || !s->variables) return 0;
    const char* media = strstr(s->variables, "MEDIATYPE=");
    // Type n, counted from 1, follows the n-th tab after the key.
    const char* at = media ? skip_past(media, '\t', n) : nullptr;
    if (!at) return 0;
    int length = copy_item(at, buffer, size);
    return length < 0 ? 0 : length;
}

int pjl_media_weight(PJL_Parser* s, int n, char* buffer, size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    char name[PJL_TEXT_SIZE];
    // An empty name also ends here, so the key below always contains a type.
    if (pjl_media_type(s, n, name, sizeof name) == 0 || !s->mvariables) return 0;
    char key[MEDIA_KEY_SIZE];
    snprintf(key, sizeof key, "M%sWEIGHT=", name);
    const char* at = strstr(s->mvariables, key);
    if (!at) return 0;
    at += strlen(key);
    size_t length = strcspn(at, " \t\r\n");
    if (length >= size) return 0;
    memcpy(buffer, at, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}
