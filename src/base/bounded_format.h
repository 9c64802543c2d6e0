// A bounded formatter for the conversions the pages, listings and mails use, without the C
// library's stream set-up that makes vsnprintf cost a thousand instructions a call. Its result
// and output are vsnprintf's: %s %c %d %i %u %x %X %% with the '-' and '0' flags, a width and a
// precision (digits or '*') and the hh, h, l, ll, z, j and t lengths are done here; a format
// with anything else goes to vsnprintf whole.
#pragma once
#include <cstdarg>
#include <cstddef>

// Writes at most size - 1 characters and a NUL (nothing when size is 0); returns the length the
// whole text has, or -1 when it cannot be told or is past INT_MAX.
int bounded_vformat(char* out, size_t size, const char* format, va_list args);
int bounded_format(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
