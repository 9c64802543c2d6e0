// Base64, URL decoding, number lists and the file test of the web helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "web/web_helpers.h"

namespace {

// Each test runs one web helper over a table of inputs and expected results and prints the input
// on a mismatch, which points to the failing row. The two decoders work on 32-byte buffers on the
// stack, so a new row has to fit with its terminator. The file test builds its own temporary
// directory, because its answers depend on file modes and types.
TEST(CoreHelpers, Base64Decode) {
    struct Case {
        const char* text;
        int length;
        const char* decoded;
    };
    const Case cases[] = {
        {"YWJj", 3, "abc"}, {"YQ==", 1, "a"}, {"YWI=ZZZZ", 2, "ab"}, // the first '=' ends it
        {"YW Jj", 1, "a"}, // a blank ends it after the partial byte
        {"", 0, ""},        {"Y", 0, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        // The buffer starts uninitialised, so the string check also proves that the decoder writes
        // a terminator when it returns 0.
        EXPECT_EQ(c.length, base64_decode(c.text, out)) << c.text;
        EXPECT_STREQ(c.decoded, out) << c.text;
    }
}

TEST(CoreHelpers, UrlDecode) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    const Case cases[] = {
        {"a+b", "a b"}, {"%41", "A"}, {"%2f", "/"},     {"%2F%2Fx", "//x"},
        {"50%", "50%"}, {"%4", "%4"}, {"%zz1", "%zz1"}, {"%%41", "%A"},
    };
    for (const Case& c : cases) {
        char text[32];
        // Decoding happens in place, so the literal is first copied into a writable array.
        strcpy(text, c.text);
        url_decode(text);
        EXPECT_STREQ(c.decoded, text) << c.text;
    }
}

TEST(CoreHelpers, InNumberList) {
    struct Case {
        const char* list;
        int number;
        int in;
    };
    // Items match as whole numbers, so "4,2" does not hold 42, and an item that is no number, "x"
    // or an empty one, ends the search before 17.
    const Case cases[] = {
        {"3,17,42", 17, 1}, {"3,17", 1, 0}, {"3, 17", 17, 1}, {"", 0, 0},
        {"3,x,17", 17, 0},  {"42", 42, 1},  {"4,2", 42, 0},   {"3,,17", 17, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.in, in_number_list(c.list, c.number)) << c.list;
}

TEST(CoreHelpers, FileIsServable) {
    char dir[] = "/tmp/webcoreXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string readable = std::string(dir) + "/r";
    std::string secret = std::string(dir) + "/s";
    std::string fifo = std::string(dir) + "/f";
    FILE* f = fopen(readable.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    chmod(readable.c_str(), 0644);
    f = fopen(secret.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    chmod(secret.c_str(), 0600);
    // The mode equals that of the servable file, so only the file type can cause the refusal.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    EXPECT_EQ(0, file_is_servable(readable.c_str(), nullptr));
    EXPECT_NE(0, file_is_servable(secret.c_str(), nullptr));
    EXPECT_NE(0, file_is_servable(fifo.c_str(), nullptr));
    EXPECT_NE(0, file_is_servable("/dev/null", nullptr));
    EXPECT_NE(0, file_is_servable((std::string(dir) + "/missing").c_str(), nullptr));
    unlink(readable.c_str());
    unlink(secret.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
}

} // namespace
