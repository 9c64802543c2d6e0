// Text producers write into a caller's buffer: these append formatted text without ever
// writing past its capacity (the text stays NUL-terminated; what does not fit is cut).
#pragma once
#include <cstdarg>
#include <cstddef>

// Appends at `length` and returns the new length, at most capacity - 1.
int text_append(char* buffer, size_t capacity, int length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int text_vappend(char* buffer, size_t capacity, int length, const char* format, va_list args);

// The same with the length kept in the record.
struct TextOut {
    char* buffer;
    size_t capacity;
    size_t length = 0;

    void put(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
