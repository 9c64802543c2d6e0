// Parameter file uploads: the line parser and the applier.
#include "web/upload_params.h"

#include <cstring>

namespace {

// Turns the text of a parameter file into calls of a setter. param_text_apply cuts the text with
// line_at, joins continuation lines in one buffer and has param_line_parse sort the result into
// kinds; pairs go to the setter at once, in file order. Lengths are passed along throughout, so
// the text needs no NUL. A bad line is counted and does not stop the rest.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The cast matters where char is signed: the byte 0xE4 would be negative there and end a word.
bool ends_word(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == 127;
}

// Length of the physical line at text (without its line end) and where the next one starts.
size_t line_at(const char* text, size_t length, size_t* next) {
    const char* end = static_cast<const char*>(memchr(text, '\n', length));
    size_t n = end ? static_cast<size_t>(end - text) : length;
    *next = end ? n + 1 : length;
    // The start of the next line is fixed before the CR is dropped: "ab\r\n" gives the length 2
    // and the next line at 4.
    if (n > 0 && text[n - 1] == '\r') --n;
    return n;
}

} // namespace

ParamLineKind param_line_parse(const char* line, size_t length, char (&name)[PARAM_UPLOAD_NAME],
                               char (&value)[PARAM_UPLOAD_VALUE]) {
    // Both stay empty for all kinds but a pair.
    name[0] = value[0] = '\0';
    size_t i = 0;
    while (i < length && is_blank(line[i]))
        ++i;
    if (i == length) return PARAM_LINE_EMPTY;
    if (line[i] == '#') return PARAM_LINE_COMMENT;
    size_t start = i;
    while (i < length && !ends_word(line[i]))
        ++i;
    size_t name_length = i - start;
    // A name of 127 characters still fits with its NUL, 128 is bad. Length 0 arises when a control
    // character stands first.
    if (name_length == 0 || name_length >= PARAM_UPLOAD_NAME) return PARAM_LINE_BAD;
    // "name=value" is one word: the listing always writes a blank before '='.
    if (memchr(line + start, '=', name_length)) return PARAM_LINE_BAD;
    while (i < length && is_blank(line[i]))
        ++i;
    if (i == length || line[i] != '=') return PARAM_LINE_BAD;
    ++i;
    // "x = : 5" therefore gives the value "5".
    while (i < length && (static_cast<unsigned char>(line[i]) <= ' ' || line[i] == ':'))
        ++i;
    size_t end = length;
    // Stops at i, so a value of nothing is an empty string and the line still counts as a pair.
    while (end > i && is_blank(line[end - 1]))
        --end;
    size_t value_length = end - i;
    if (value_length >= PARAM_UPLOAD_VALUE) value_length = PARAM_UPLOAD_VALUE - 1;
    memcpy(name, line + start, name_length);
    name[name_length] = '\0';
    memcpy(value, line + i, value_length);
    value[value_length] = '\0';
    return PARAM_LINE_PAIR;
}

ParamFileResult param_text_apply(const char* text, size_t length, ParamSetter set) {
    ParamFileResult result;
    // Holds 703 characters of a logical line; what exceeds them is dropped, though still skipped
    // in the text.
    char logical[PARAM_UPLOAD_NAME + PARAM_UPLOAD_VALUE + 64];
    size_t pos = 0;
    while (pos < length) {
        size_t next = 0;
        size_t n = line_at(text + pos, length - pos, &next);
        size_t kept = n < sizeof logical - 1 ? n : sizeof logical - 1;
        memcpy(logical, text + pos, kept);
        pos += next;
        // Lines that begin with a blank or tab continue a line that is not empty.
        while (n > 0 && pos < length && is_blank(text[pos])) {
            // The blank that marks the continuation is copied too and separates the parts: "a = b"
            // and " c" give "a = b c". When the buffer is full take is 0, but pos still moves on.
            size_t more = line_at(text + pos, length - pos, &next);
            size_t take = more < sizeof logical - 1 - kept ? more : sizeof logical - 1 - kept;
            memcpy(logical + kept, text + pos, take);
            kept += take;
            pos += next;
        }
        char name[PARAM_UPLOAD_NAME];
        char value[PARAM_UPLOAD_VALUE];
        ParamLineKind kind = param_line_parse(logical, kept, name, value);
        if (kind == PARAM_LINE_BAD) ++result.bad;
        if (kind != PARAM_LINE_PAIR) continue;
        int stored = set(name, value, 0);
        if (stored == 0) {
            ++result.changed;
            // The result is ignored, so this extra store does not count as a change or a failure.
            if (strcmp(name, "ip_addr") == 0) set("ip_set_by", "12", 1);
        } else if (stored == -1) {
            ++result.failed;
        }
    }
    return result;
}
