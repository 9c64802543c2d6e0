// Capacity-bounded appending for the text producers.
#include "base/text_out.h"

#include <cstdio>

int text_vappend(char* buffer, size_t capacity, int length, const char* format, va_list args) {
    if (capacity == 0 || static_cast<size_t>(length) >= capacity - 1) return length;
    int n = vsnprintf(buffer + length, capacity - length, format, args);
    if (n < 0) return length;
    size_t end = static_cast<size_t>(length) + static_cast<size_t>(n);
    return static_cast<int>(end < capacity ? end : capacity - 1);
}

int text_append(char* buffer, size_t capacity, int length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    length = text_vappend(buffer, capacity, length, format, args);
    va_end(args);
    return length;
}

void TextOut::put(const char* format, ...) {
    va_list args;
    va_start(args, format);
    length =
        static_cast<size_t>(text_vappend(buffer, capacity, static_cast<int>(length), format, args));
    va_end(args);
}
