// The bounded formatter: the common conversions by hand, the rest through vsnprintf.
#include "base/bounded_format.h"

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A length past INT_MAX cannot be returned: the count stops there, so that a 32-bit size_t
// never wraps round to a small count (and a write before the buffer).
constexpr size_t TOO_LONG = static_cast<size_t>(INT_MAX) + 1;

// The output so far: characters past size - 1 are counted (up to TOO_LONG), not written.
struct Sink {
    char* out;
    size_t size;
    size_t n = 0;

    void count(size_t len) { n = len < TOO_LONG - n ? n + len : TOO_LONG; }
    void put_n(const char* s, size_t len) {
        if (n + 1 < size) {
            size_t room = size - 1 - n;
            memcpy(out + n, s, len < room ? len : room);
        }
        count(len);
    }
    void fill(char c, size_t len) {
        if (n + 1 < size) {
            size_t room = size - 1 - n;
            memset(out + n, c, len < room ? len : room);
        }
        count(len);
    }
};

struct Spec {
    bool left = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1; // none
    char length = 0;    // 'H' hh, 'h', 'l', 'q' ll, 'z', 'j', 't'
};

// Width and precision digits, or '*' from the arguments; false for a value past INT_MAX.
bool read_number(const char*& p, va_list* args, int& value) {
    if (*p == '*') {
        ++p;
        value = va_arg(*args, int);
        return true;
    }
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > INT_MAX) return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Flags, width, precision and length of one conversion; false for a flag or length not done here.
bool read_spec(const char*& p, va_list* args, Spec& s) {
    for (;; ++p) {
        if (*p == '-')
            s.left = true;
        else if (*p == '0')
            s.zero = true;
        else if (*p == '+' || *p == ' ' || *p == '#' || *p == '\'' || *p == 'I')
            return false;
        else
            break;
    }
    int width = 0;
    if (!read_number(p, args, width)) return false;
    if (width < 0) {
        if (width == INT_MIN) return false;
        s.left = true;
        width = -width;
    }
    s.width = static_cast<size_t>(width);
    if (*p == '.') {
        ++p;
        int precision = 0;
        if (!read_number(p, args, precision)) return false;
        s.precision = precision < 0 ? -1 : precision;
    }
    switch (*p) {
    case 'h':
        s.length = p[1] == 'h' ? 'H' : 'h';
        p += s.length == 'H' ? 2 : 1;
        break;
    case 'l':
        s.length = p[1] == 'l' ? 'q' : 'l';
        p += s.length == 'q' ? 2 : 1;
        break;
    case 'z':
    case 'j':
    case 't':
        s.length = *p++;
        break;
    case 'L':
    case 'q':
        return false;
    default:
        break;
    }
    return true;
}

intmax_t signed_arg(va_list* args, char length) {
    switch (length) {
    case 'H':
        return static_cast<signed char>(va_arg(*args, int));
    case 'h':
        return static_cast<short>(va_arg(*args, int));
    case 'l':
        return va_arg(*args, long);
    case 'q':
        return va_arg(*args, long long);
    case 'z':
        return va_arg(*args, ssize_t);
    case 'j':
        return va_arg(*args, intmax_t);
    case 't':
        return va_arg(*args, ptrdiff_t);
    default:
        return va_arg(*args, int);
    }
}

uintmax_t unsigned_arg(va_list* args, char length) {
    switch (length) {
    case 'H':
        return static_cast<unsigned char>(va_arg(*args, unsigned));
    case 'h':
        return static_cast<unsigned short>(va_arg(*args, unsigned));
    case 'l':
        return va_arg(*args, unsigned long);
    case 'q':
        return va_arg(*args, unsigned long long);
    case 'z':
        return va_arg(*args, size_t);
    case 'j':
        return va_arg(*args, uintmax_t);
    case 't':
        return static_cast<size_t>(va_arg(*args, ptrdiff_t));
    default:
        return va_arg(*args, unsigned);
    }
}

void pad_to(Sink& sink, const Spec& s, size_t len, bool before) {
    if (s.width > len && s.left != before) sink.fill(' ', s.width - len);
}

// Text of `len` bytes, padded with blanks to the width on its side.
void put_field(Sink& sink, const Spec& s, const char* text, size_t len) {
    pad_to(sink, s, len, true);
    sink.put_n(text, len);
    pad_to(sink, s, len, false);
}

// The digits of a value in base 10 or 16, written backwards before `end`; their count. Each
// base divides by its constant (no division instruction), and a value of 32 bits as such (a
// 32-bit processor divides 64 bits in a library call).
template <typename Unsigned>
size_t digits_back(Unsigned value, unsigned base, const char* digit_set, char* end) {
    char* p = end;
    if (base == 10) {
        for (; value != 0; value /= 10)
            *--p = digit_set[value % 10];
    } else {
        for (; value != 0; value /= 16)
            *--p = digit_set[value % 16];
    }
    return static_cast<size_t>(end - p);
}

void put_number(Sink& sink, const Spec& s, uintmax_t value, bool negative, unsigned base,
                bool upper) {
    const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[3 * sizeof(uintmax_t)];
    char* end = digits + sizeof digits;
    size_t count = value <= UINT32_MAX
                       ? digits_back(static_cast<uint32_t>(value), base, digit_set, end)
                       : digits_back(value, base, digit_set, end);
    if (count == 0 && s.precision != 0) digits[sizeof digits - ++count] = '0';
    size_t precision = s.precision > 0 ? static_cast<size_t>(s.precision) : 0;
    size_t zeros = precision > count ? precision - count : 0;
    size_t len = (negative ? 1 : 0) + zeros + count;
    if (s.zero && !s.left && s.precision < 0 && s.width > len) {
        zeros += s.width - len;
        len = s.width;
    }
    if (s.width > len) pad_to(sink, s, len, true);
    if (negative) sink.put_n("-", 1);
    if (zeros > 0) sink.fill('0', zeros);
    sink.put_n(digits + sizeof digits - count, count);
    if (s.width > len) pad_to(sink, s, len, false);
}

// One conversion at p (behind its flags); false when it is not done here.
bool convert(Sink& sink, const char*& p, va_list* args, const Spec& s) {
    switch (*p++) {
    case 'd':
    case 'i': {
        intmax_t v = signed_arg(args, s.length);
        uintmax_t magnitude = v < 0 ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
        put_number(sink, s, magnitude, v < 0, 10, false);
        return true;
    }
    case 'u':
        put_number(sink, s, unsigned_arg(args, s.length), false, 10, false);
        return true;
    case 'x':
        put_number(sink, s, unsigned_arg(args, s.length), false, 16, false);
        return true;
    case 'X':
        put_number(sink, s, unsigned_arg(args, s.length), false, 16, true);
        return true;
    case 'c': {
        if (s.zero || s.length) return false;
        char c = static_cast<char>(va_arg(*args, int));
        put_field(sink, s, &c, 1);
        return true;
    }
    case 's': {
        if (s.zero || s.length) return false;
        const char* text = va_arg(*args, const char*);
        if (!text) return false; // the C library's own stand-in text
        put_field(sink, s, text,
                  s.precision < 0 ? strlen(text) : strnlen(text, size_t(s.precision)));
        return true;
    }
    default:
        return false;
    }
}

// A conversion letter done here (not a flag, digit or length).
bool is_conversion(char c) {
    return c == 's' || c == 'd' || c == 'u' || c == 'x' || c == 'X' || c == 'c' || c == 'i';
}

// The whole format into the sink; false at the first conversion not done here.
bool format_by_hand(Sink& sink, const char* p, va_list* args) {
    while (*p) {
        const char* percent = strchr(p, '%');
        size_t plain = percent ? static_cast<size_t>(percent - p) : strlen(p);
        sink.put_n(p, plain);
        if (!percent) return true;
        p = percent + 1;
        if (*p == '%') {
            sink.put_n(p++, 1);
            continue;
        }
        Spec s;
        // A bare conversion (the most of a page's) has no flags, width or length to read.
        if (!is_conversion(*p) && !read_spec(p, args, s)) return false;
        if (!convert(sink, p, args, s)) return false;
    }
    return true;
}

} // namespace

int bounded_vformat(char* out, size_t size, const char* format, va_list args) {
    va_list ap; // read here; `args` stays whole for the C library
    va_copy(ap, args);
    Sink sink{out, size};
    bool done = format_by_hand(sink, format, &ap);
    va_end(ap);
    if (!done) return vsnprintf(out, size, format, args);
    if (size > 0) out[sink.n < size ? sink.n : size - 1] = '\0';
    return sink.n == TOO_LONG ? -1 : static_cast<int>(sink.n);
}

int bounded_format(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = bounded_vformat(out, size, format, args);
    va_end(args);
    return n;
}
