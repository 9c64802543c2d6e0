// The Base64 alphabet against RFC 4648's test vectors.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Walks the text three bytes at a time and passes base64_group all the bytes still left, so a
// short last group gets its padding: "foob" gives "Zm9v" with 4 bytes left, then "Yg==" with 1.
std::string encode(const char* text) {
    std::string out;
    const auto* in = reinterpret_cast<const uint8_t*>(text);
    size_t length = strlen(text);
    for (size_t i = 0; i < length; i += 3) {
        char group[4];
        base64_group(in + i, length - i, group);
        // The group has no terminating NUL, so its length is given.
        out.append(group, 4);
    }
    return out;
}

TEST(Base64, GroupsGiveTheStandardVectors) {
    const char* const cases[][2] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                    {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
        EXPECT_EQ(encode(c[0]), c[1]) << c[0];
}

TEST(Base64, ValuesCoverTheAlphabetAndNothingElse) {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(base64_value(alphabet[i]), i) << alphabet[i];
    // '\x80' is negative where char is signed, so a table lookup must not use it as a plain index.
    for (char c : {'=', '-', '_', ' ', '\n', '\0', '\x80'})
        EXPECT_EQ(base64_value(c), -1) << int(c);
}

} // namespace
