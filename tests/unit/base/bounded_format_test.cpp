// The bounded formatter gives what snprintf gives, byte for byte and in its result, at every
// buffer size: the conversions it does itself and the ones it hands on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/bounded_format.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-overflow"
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace {

constexpr size_t SIZES[] = {0, 1, 2, 3, 5, 8, 13, 40, 300};

template <typename... Args> void same_as_libc(const char* format, Args... args) {
    for (size_t size : SIZES) {
        char ours[320], theirs[320];
        memset(ours, '#', sizeof ours);
        memset(theirs, '#', sizeof theirs);
        int n_ours = bounded_format(ours, size, format, args...);
        int n_theirs = snprintf(theirs, size, format, args...);
        ASSERT_EQ(n_ours, n_theirs) << '"' << format << "\" size " << size;
        ASSERT_EQ(std::string(ours, sizeof ours), std::string(theirs, sizeof theirs))
            << '"' << format << "\" size " << size;
    }
}

const int INTS[] = {0, 1, -1, 7, -42, 1234567, INT_MAX, INT_MIN};

// Every combination of flags, width and precision on every integer conversion.
TEST(BoundedFormat, IntegerConversionsMatchInEveryCombination) {
    const char* flags[] = {"", "-", "0", "-0", "0-"};
    const char* widths[] = {"", "1", "7", "12", "*"};
    const char* precisions[] = {"", ".", ".0", ".3", ".11", ".*"};
    const char* conversions[] = {"d", "i", "u", "x", "X"};
    for (const char* flag : flags)
        for (const char* width : widths)
            for (const char* precision : precisions)
                for (const char* conversion : conversions) {
                    std::string format =
                        std::string("[%") + flag + width + precision + conversion + "]";
                    bool star_width = width[0] == '*';
                    bool star_precision = strchr(precision, '*') != nullptr;
                    for (int v : INTS)
                        for (int star : {-9, -1, 0, 2, 9}) {
                            const char* f = format.c_str();
                            if (star_width && star_precision)
                                same_as_libc(f, star, -star, v);
                            else if (star_width || star_precision)
                                same_as_libc(f, star, v);
                            else
                                same_as_libc(f, v);
                        }
                }
}

TEST(BoundedFormat, LengthModifiersReadTheirOwnType) {
    same_as_libc("%hhd %hhu %hhx", 300, -1, 255 + 256);
    same_as_libc("%hd %hu %hX", 70000, -2, 0x12345);
    same_as_libc("%ld %lu %lx %08lX", LONG_MIN, ULONG_MAX, 0xdeadbeefUL, 0xabcUL);
    same_as_libc("%lld %llu %llx", LLONG_MIN, ULLONG_MAX, 0x1122334455667788ULL);
    same_as_libc("%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-5), size_t{48879});
    same_as_libc("%jd %ju %td %tu", INTMAX_MIN, UINTMAX_MAX, PTRDIFF_MIN, ptrdiff_t{-3});
}

TEST(BoundedFormat, TextAndCharactersMatch) {
    for (const char* text : {"", "a", "hello, world", "<TD>&amp;"})
        for (const char* format : {"%s", "%10s|", "%-10s|", "%.2s", "%10.2s|", "%-3.0s|", "%.40s"})
            same_as_libc(format, text);
    same_as_libc("%.*s|%*s|%-*s|", 3, "abcdef", 6, "ab", -6, "ab");
    same_as_libc("%c%c%3c|%-3c|", 'a', 0xe9, 'b', 'c');
    same_as_libc("%c", 0); // a NUL character is written and counted
    same_as_libc("100%% of %s%%", "jobs");
    same_as_libc("<TR><TD>%d<TD>%s<TD>%s<TD>%08x<TD>%d/%d<TD>%08x/%08x<TD>%d\n", 3, "httpd",
                 "running", 0x300u, 211, 16384, 0u, 0xabcdefu, 12);
    same_as_libc("no conversion at all");
    same_as_libc("");
}

// What is not done by hand goes to the C library whole, also after conversions already written.
TEST(BoundedFormat, OtherConversionsAreTheLibrarysOwn) {
    same_as_libc("%d and %f", 5, 2.5);
    same_as_libc("%s %+d % d %#x %#o", "x", 5, 5, 255u, 8u);
    same_as_libc("%05s|%03c|", "ab", 'c');
    same_as_libc("%s|%10s|%.3s", static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    same_as_libc("%p %e %g %5%", static_cast<void*>(nullptr), 1e10, 0.25);
    same_as_libc("%Lf %qd %ls", 1.5L, 7LL, L"wide");
    same_as_libc("%2147483648d|", 1);
}

// A width or precision past INT_MAX in the format is the C library's (it fails the call), also
// when its digits wrap round to a small, a negative or no number in 32 bits. The digits that
// still fit in an int are done by hand.
TEST(BoundedFormat, WidthOrPrecisionPastIntMaxIsTheLibrarys) {
    struct Case {
        const char* format;
        bool text; // a %s conversion, else %d
    } cases[] = {
        {"%4294967297d|", false},            // wraps to 1
        {"%4294967306d|", false},            // wraps to 10
        {"%-2147483649d|", false},           // wraps to -INT_MAX
        {"%.4294967297d|", false},           // wraps to 1
        {"%.2147483649d|", false},           // wraps to negative: no precision
        {"%.4294967296d|", false},           // wraps to 0
        {"%4294967297.4294967298d|", false}, // both
        {"%08.4294967299x|", false},         // zeros and a precision
        {"ab%4294967297d|", false},          // after text already written
        {"%4294967298s|", true},             // a text's width
        {"%.4294967297s|", true},            // a text's precision
        {"%4294967297.4294967297s|", true},  // both on a text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        if (c.text)
            same_as_libc(c.format, "abc");
        else
            same_as_libc(c.format, 5);
    }
    // A '*' takes an int, never past INT_MAX; a precision of INT_MIN is none.
    same_as_libc("%.*d|%.*s|", INT_MIN, 5, INT_MIN, "abc");
    // INT_MAX itself is a width done here.
    char out[8];
    EXPECT_EQ(bounded_format(out, sizeof out, "%2147483647s", ""), INT_MAX);
    EXPECT_STREQ(out, "       ");
}

// Huge widths add up past INT_MAX (and past 4 GiB, where a 32-bit count wraps to a small one):
// the result is -1 as the C library's, and nothing is written outside the buffer.
TEST(BoundedFormat, LengthPastIntMaxIsMinusOne) {
    constexpr int W = INT_MAX;
    struct Case {
        const char* name;
        int (*format)(char* out, size_t size);
    } cases[] = {
        {"2^32",
         [](char* o, size_t n) { return bounded_format(o, n, "%*s%*s%s", W, "", W, "", "ab"); }},
        {"2^32 + 3",
         [](char* o, size_t n) {
             return bounded_format(o, n, "%*s%-*s%s", W, "", W, "", "abcde");
         }},
        {"2^32 - 1, then a write",
         [](char* o, size_t n) {
             return bounded_format(o, n, "%*s%*s%c%s", W, "", W, "", 'a', "bcd");
         }},
        {"a number's zeros",
         [](char* o, size_t n) {
             return bounded_format(o, n, "%*s%0*d%s", W, "", W, 0, "abcdef");
         }},
        {"INT_MAX + 1",
         [](char* o, size_t n) { return bounded_format(o, n, "%*s%s", W, "", "a"); }},
    };
    for (const Case& c : cases)
        for (size_t size : {size_t{0}, size_t{1}, size_t{8}}) {
            char buffer[40];
            memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(c.format(buffer + 16, size), -1) << c.name << ", size " << size;
            std::string expected = std::string(16, '#');
            if (size > 0) expected += std::string(size - 1, ' ') + '\0';
            expected += std::string(sizeof buffer - expected.size(), '#');
            EXPECT_EQ(std::string(buffer, sizeof buffer), expected) << c.name << ", size " << size;
        }
    char out[8];
    EXPECT_EQ(bounded_format(out, sizeof out, "%*s", W, ""), INT_MAX); // the longest told
    EXPECT_STREQ(out, "       ");
}

} // namespace
