/*
 * Checks that the comparison answers as plain equality of length and bytes would, with NUL bytes
 * counted as data; the time it takes is not measured.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/constant_time.h"

namespace {

TEST(ConstantTime, EqualOnlyForTheSameLengthAndBytes) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"secret", "secret", true},      {"", "", true},
        {"secret", "secreT", false},     {"secret", "secre", false},
        {"secre", "secret", false},      {"", "x", false},
        {"secret", "secret\x01", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(equal_constant_time(c.a, strlen(c.a), c.b, strlen(c.b)), c.equal)
            << c.a << " / " << c.b;
}

TEST(ConstantTime, BytesAfterANulCount) {
    // Both arrays differ only after the NUL, so a comparison that stopped there, as strcmp does,
    // would call them equal.
    const char a[] = {'a', '\0', 'b'};
    const char b[] = {'a', '\0', 'c'};
    EXPECT_FALSE(equal_constant_time(a, sizeof a, b, sizeof b));
    EXPECT_TRUE(equal_constant_time(a, sizeof a, a, sizeof a));
}

} // namespace
