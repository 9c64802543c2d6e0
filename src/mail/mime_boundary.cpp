// The boundary stack of nested multipart bodies.
#include "mail/mime.h"

#include <cstring>

// Keeps the boundaries of open multipart levels as a stack and matches body lines against it. A
// push opens a level one above innermost; a matching line later moves innermost back to its own
// level, or one below when it closes that level. Entries above innermost stay in the arrays but
// are ignored until a push overwrites them.
bool mime_boundary_push(MimeBoundaries* stack, const char* text, size_t length) {
    if (length < MIME_BOUNDARY_MIN || length > MIME_BOUNDARY_MAX) return false;
    // innermost is an index, so it is 2 when all three levels are taken.
    if (stack->innermost + 1 >= MIME_BOUNDARY_LEVELS) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e) return false;
    }
    int level = ++stack->innermost;
    memcpy(stack->text[level], text, length);
    stack->text[level][length] = '\0';
    stack->length[level] = static_cast<uint8_t>(length);
    return true;
}

int mime_boundary_line(MimeBoundaries* stack, const char* line, size_t length) {
    if (length < 2 || line[0] != '-' || line[1] != '-') return MIME_NOT_BOUNDARY;
    for (int level = stack->innermost; level >= 0; --level) {
        size_t n = stack->length[level];
        if (length < 2 + n || memcmp(line + 2, stack->text[level], n) != 0) continue;
        const char* rest = line + 2 + n;
        size_t rest_length = length - 2 - n;
        bool close = rest_length >= 2 && rest[0] == '-' && rest[1] == '-';
        if (close) {
            rest += 2;
            rest_length -= 2;
        }
        // Only blanks may follow the boundary (so "--ab" is not the line of boundary "a").
        bool blank_tail = true;
        for (size_t i = 0; i < rest_length; ++i)
            if (rest[i] != ' ' && rest[i] != '\t') blank_tail = false;
        if (!blank_tail) continue;
        // With "ab" at level 0 and "cd" at level 1, the line "--ab" sets innermost to 0 and so
        // drops "cd", while "--ab--" sets it to -1 and leaves no level open.
        stack->innermost = close ? level - 1 : level;
        return close ? MIME_LEVEL_CLOSE : MIME_NEXT_PART;
    }
    return MIME_NOT_BOUNDARY;
}
