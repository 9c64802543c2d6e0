// Capacity-bounded appending for the text producers.
#include "base/text_out.h"

#include "base/bounded_format.h"

#include <cstdio>
#include <cstring>

int text_vappend(char* buffer, size_t capacity, int length, const char* format, va_list args) {
    // Checking capacity 0 first keeps capacity - 1 from wrapping round; a text already full comes
    // back unchanged.
    if (capacity == 0 || static_cast<size_t>(length) >= capacity - 1) return length;
    int n = bounded_vformat(buffer + length, capacity - length, format, args);
    if (n < 0) return length;
    size_t end = static_cast<size_t>(length) + static_cast<size_t>(n);
    // n is the length the uncut text would have. With capacity 10, length 6 and n 8, end is 14 and
    // the result is 9.
    return static_cast<int>(end < capacity ? end : capacity - 1);
}

int text_append(char* buffer, size_t capacity, int length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    length = text_vappend(buffer, capacity, length, format, args);
    va_end(args);
    return length;
}

TextOut::TextOut(char* b, size_t c) : buffer(b), capacity(c) {
    if (capacity) buffer[0] = '\0';
}

void TextOut::put(const char* format, ...) {
    // Marks where this append starts: LFs before it were already widened and would get a second
    // CR.
    size_t from = length;
    va_list args;
    va_start(args, format);
    length =
        static_cast<size_t>(text_vappend(buffer, capacity, static_cast<int>(length), format, args));
    va_end(args);
    expand_line_ends(from);
}

void TextOut::text_n(const char* s, size_t n) {
    if (capacity == 0 || length + 1 >= capacity) return;
    size_t from = length;
    size_t room = capacity - 1 - length;
    if (n > room) n = room;
    memcpy(buffer + length, s, n);
    length += n;
    buffer[length] = '\0';
    if (crlf) expand_line_ends(from);
}

void TextOut::text(const char* s) {
    if (s) text_n(s, strlen(s));
}

void TextOut::repeat(char c, int count) {
    size_t from = length;
    for (int i = 0; i < count && length + 1 < capacity; ++i)
        buffer[length++] = c;
    // With capacity 0 there is no room even for the NUL.
    if (length < capacity) buffer[length] = '\0';
    expand_line_ends(from);
}

bool TextOut::put_whole(size_t reserve, const char* format, ...) {
    if (length + reserve >= capacity) return false;
    // The room includes the NUL: capacity 100, length 80 and reserve 10 leave 10 bytes, so a piece
    // of at most 9 characters is accepted.
    size_t room = capacity - length - reserve;
    va_list args;
    va_start(args, format);
    int n = bounded_vformat(buffer + length, room, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= room) {
        // The formatter may have left a cut piece here; ending the text at the old length drops
        // it.
        buffer[length] = '\0';
        return false;
    }
    length += static_cast<size_t>(n);
    return true;
}

void TextOut::advance_to_nul(size_t room) {
    size_t from = length;
    length += strnlen(buffer + length, room - 1);
    expand_line_ends(from);
}

// Widens each LF written since `from` to CR LF in place, from the end backwards; what no
// longer fits is cut.
void TextOut::expand_line_ends(size_t from) {
    if (!crlf || capacity == 0) return;
    size_t lfs = 0;
    for (size_t i = from; i < length; ++i)
        lfs += buffer[i] == '\n';
    if (lfs == 0) return;
    const size_t limit = capacity - 1;
    size_t to = length + lfs;
    // Going backwards, no byte is overwritten before it has been read. Positions at or past limit
    // are counted but not written: "a\nb" with capacity 4 starts at to = 4, drops the b and leaves
    // "a\r\n".
    for (size_t i = length; i-- > from;) {
        char c = buffer[i];
        if (--to < limit) buffer[to] = c;
        if (c == '\n' && --to < limit) buffer[to] = '\r';
    }
    length = length + lfs < limit ? length + lfs : limit;
    buffer[length] = '\0';
}

size_t text_single_line(const char* text, char* out, size_t size) {
    if (!out || size == 0) return 0;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < size; ++p) {
        // As unsigned, bytes from 0x80 up stay above the control range and are kept; a signed char
        // would make them negative and drop them.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) continue;
        out[n++] = *p;
    }
    out[n] = '\0';
    return n;
}
