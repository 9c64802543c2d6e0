// Header fields of a received mail and of its MIME parts.
#include "mail/mime.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Turns header lines, handed in one at a time, into the fields of a MimeHeader. mime_header_begin
// resets the header for each part; mime_header_line then splits a line at its colon and passes the
// value to the reader of that field. The field codes here are kept in last_field between calls, so
// that a folded line can be tied to the Content-Type before it. A multipart type also pushes its
// boundary on the caller's stack, which the body reader matches lines against.
enum Field : int {
    FIELD_OTHER = 0,
    FIELD_CONTENT_TYPE = 1,
    FIELD_ENCODING = 2,
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Copies text of `length` into a field of `size` bytes without control characters (a value
// from outside never carries a line end into a reply header) and trims blanks at both ends.
void copy_field(char* field, size_t size, const char* text, size_t length) {
    while (length > 0 && is_blank(*text)) {
        ++text;
        --length;
    }
    while (length > 0 && is_blank(text[length - 1]))
        --length;
    size_t n = 0;
    // The bound n + 1 < size keeps one byte for the NUL; longer text is cut. Skipped control
    // characters take up no room.
    for (size_t i = 0; i < length && n + 1 < size; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        field[n++] = static_cast<char>(c);
    }
    field[n] = '\0';
}

// The address of a From value: the part between "<" and ">" when there is one.
void copy_address(char* field, size_t size, const char* text, size_t length) {
    const char* open = static_cast<const char*>(memchr(text, '<', length));
    if (open) {
        // Bytes after the "<", which keeps the search for ">" inside the line; the text is not
        // NUL-terminated at `length`.
        size_t rest = length - static_cast<size_t>(open - text) - 1;
        const char* close = static_cast<const char*>(memchr(open + 1, '>', rest));
        if (close) {
            copy_field(field, size, open + 1, static_cast<size_t>(close - open - 1));
            return;
        }
    }
    // Without a complete "<...>" pair the whole value is taken, so a bare address works too.
    copy_field(field, size, text, length);
}

// The length is compared first, so "Content-Type-X" or a mere prefix of a name does not match.
bool name_is(const char* line, size_t name_length, const char* name) {
    return strlen(name) == name_length && strncasecmp(line, name, name_length) == 0;
}

// Value of the parameter `key` ("name=", "boundary=") in `text`, quoted or not; false when
// absent.
bool parameter(const char* text, size_t length, const char* key, const char** value,
               size_t* value_length) {
    size_t key_length = strlen(key);
    for (size_t i = 0; i + key_length <= length; ++i) {
        if (strncasecmp(text + i, key, key_length) != 0) continue;
        // The key must start the text or follow a blank or ";". Otherwise "name=" would also be
        // found inside "filename=".
        if (i > 0 && !is_blank(text[i - 1]) && text[i - 1] != ';') continue;
        const char* p = text + i + key_length;
        const char* end = text + length;
        if (p < end && *p == '"') {
            ++p;
            // A quoted value may hold blanks and ";". If the closing quote is missing, it runs to
            // the end of the line.
            const char* q = static_cast<const char*>(memchr(p, '"', static_cast<size_t>(end - p)));
            *value = p;
            *value_length = static_cast<size_t>((q ? q : end) - p);
            return true;
        }
        const char* q = p;
        // An unquoted value stops at ";" or a blank: in "name=a.txt; x=1" it is "a.txt", 5
        // characters. The result points into `text` and is not copied, so it lasts only as long as
        // the line.
        while (q < end && *q != ';' && !is_blank(*q))
            ++q;
        *value = p;
        *value_length = static_cast<size_t>(q - p);
        return true;
    }
    return false;
}

// The parameters of a Content-Type value (on its own line or a continuation line).
void type_parameters(MimeHeader* header, MimeBoundaries* stack, const char* text, size_t length) {
    const char* value = nullptr;
    size_t value_length = 0;
    // Relies on header->type being set already. Names are taken for application and image parts
    // only, and a line without the parameter leaves an earlier name in place.
    if ((header->type == MIME_APPLICATION || header->type == MIME_IMAGE) &&
        parameter(text, length, "name=", &value, &value_length))
        copy_field(header->name, sizeof header->name, value, value_length);
    if (header->type == MIME_MULTIPART &&
        parameter(text, length, "boundary=", &value, &value_length))
        mime_boundary_push(stack, value, value_length);
}

void content_type(MimeHeader* header, MimeBoundaries* stack, const char* value, size_t length) {
    static const struct {
        const char* word;
        uint8_t type;
    } types[] = {{"text", MIME_TEXT},
                 {"application", MIME_APPLICATION},
                 {"multipart", MIME_MULTIPART},
                 {"image", MIME_IMAGE}};
    header->seen_type = true;
    // Cleared first, so a type outside the table ends up as MIME_UNKNOWN and not as the text
    // default set by mime_header_begin.
    header->type = MIME_UNKNOWN;
    for (const auto& t : types)
        if (mime_keyword_at(value, length, t.word)) header->type = t.type;
    // Has to come after the type is known, since the type decides which parameter is looked for.
    type_parameters(header, stack, value, length);
}

// An encoding outside the table leaves the field as it was, which is MIME_7BIT after
// mime_header_begin.
void transfer_encoding(MimeHeader* header, const char* value, size_t length) {
    static const struct {
        const char* word;
        uint8_t encoding;
    } encodings[] = {{"7bit", MIME_7BIT},
                     {"8bit", MIME_8BIT},
                     {"base64", MIME_BASE64},
                     {"quoted-printable", MIME_QUOTED_PRINTABLE}};
    for (const auto& e : encodings)
        if (mime_keyword_at(value, length, e.word)) header->encoding = e.encoding;
}

} // namespace

// Skips leading blanks, as the value after the colon usually starts with one. " text/plain"
// matches "text" because "/" follows it; "textual" does not.
bool mime_keyword_at(const char* text, size_t length, const char* keyword) {
    while (length > 0 && is_blank(*text)) {
        ++text;
        --length;
    }
    size_t n = strlen(keyword);
    if (length < n || strncasecmp(text, keyword, n) != 0) return false;
    // Checked before text[n] is read, which would lie beyond the given length.
    if (length == n) return true;
    char c = text[n];
    return is_blank(c) || c == '/' || c == ';' || c == '\r' || c == '\n';
}

void mime_header_begin(MimeHeader* header) {
    *header = MimeHeader{};
    header->type = MIME_TEXT;
}

void mime_header_line(MimeHeader* header, MimeBoundaries* stack, const char* line, size_t length,
                      bool top_level) {
    // A folded line has no field name of its own, so it is handled before the search for a colon,
    // which a parameter value might contain. Only continuations of Content-Type are evaluated, for
    // example a boundary on the second line; last_field stays set, so further folded lines still
    // count.
    if (length > 0 && is_blank(line[0])) {
        if (header->last_field == FIELD_CONTENT_TYPE) type_parameters(header, stack, line, length);
        return;
    }
    // Reset for each new field, so that folded lines after an unrelated header are not read as
    // Content-Type parameters.
    header->last_field = FIELD_OTHER;
    const char* colon = static_cast<const char*>(memchr(line, ':', length));
    if (!colon) return;
    size_t name_length = static_cast<size_t>(colon - line);
    const char* value = colon + 1;
    // Excludes the name and the colon: "Date: x" has length 7 and name length 4, leaving the 2
    // characters " x".
    size_t value_length = length - name_length - 1;
    if (name_is(line, name_length, "Content-Type")) {
        header->last_field = FIELD_CONTENT_TYPE;
        content_type(header, stack, value, value_length);
    } else if (name_is(line, name_length, "Content-Transfer-Encoding")) {
        header->last_field = FIELD_ENCODING;
        transfer_encoding(header, value, value_length);
    } else if (!top_level) {
        return;
    } else if (name_is(line, name_length, "From")) {
        copy_address(header->from, sizeof header->from, value, value_length);
    } else if (name_is(line, name_length, "Date")) {
        copy_field(header->date, sizeof header->date, value, value_length);
    } else if (name_is(line, name_length, "Subject")) {
        copy_field(header->subject, sizeof header->subject, value, value_length);
    }
}
