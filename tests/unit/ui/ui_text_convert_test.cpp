// UTF-8 to Latin-1 and Roman-8 conversion.
#include <gtest/gtest.h>

#include <string>

#include "ui/ui.h"

namespace {

// Mode 1 converts to Latin-1 and mode 2 to Roman-8. The limit counts characters of the result; 0
// and -1 both mean no limit.
struct Case {
    const char* name;
    std::string in;
    int limit;
    int mode;
    std::string out;
};

TEST(UiTextConvert, Cases) {
    // A valid character that the target lacks becomes "?" and ends the text, while a malformed
    // sequence ends it without a mark: "ab€cd" gives "ab?", a stray 0x80 gives "ab". The literals
    // are split because a hex escape would swallow the "cd" after it.
    const Case cases[] = {
        {"ascii", "Printer 1", -1, 1, "Printer 1"},
        {"umlauts latin1", "\xC3\xB6\xC3\x9F", -1, 1, "\xF6\xDF"}, // ö ß: 246 223
        {"umlauts roman8", "\xC3\xB6\xC3\x9F", -1, 2, "\xCE\xDE"}, // 206 222
        {"three-byte cut",
         "ab\xE2\x82\xAC"
         "cd",
         -1, 1, "ab?"}, // €
        {"four-byte cut",
         "ab\xF0\x9F\x98\x80"
         "cd",
         -1, 2, "ab?"}, // emoji
        {"cjk cut at once", "\xE6\x97\xA5\xE6\x9C\xAC", -1, 1, "?"},
        {"two-byte above latin1",
         "a\xC5\x82"
         "b",
         -1, 1, "a?"}, // ł
        {"lone continuation",
         "ab\x80"
         "cd",
         -1, 1, "ab"},
        {"lead without continuation",
         "ab\xC3"
         "cd",
         -1, 1, "ab"},
        {"lead at end", "ab\xC3", -1, 1, "ab"},
        {"overlong",
         "ab\xC0\x80"
         "cd",
         -1, 1, "ab"},
        {"invalid byte",
         "ab\xFF"
         "cd",
         -1, 1, "ab"},
        {"c1 control kept", "\xC2\x85", -1, 2, "\x85"},
        {"limit", "abcdef", 3, 1, "abc"},
        {"limit counts characters", "\xC3\xA4\xC3\xB6\xC3\xBC", 2, 1, "\xE4\xF6"},
        {"limit zero is none", "abcdef", 0, 1, "abcdef"},
        {"question mark within limit", "ab\xE2\x82\xAC", 3, 1, "ab?"},
        {"question mark past limit", "ab\xE2\x82\xAC", 2, 1, "ab"},
        {"roman8 departures", "\xC2\xA0\xC2\xA3\xC2\xAD\xC3\x97\xC2\xA9\xC3\xB7", -1, 2,
         "\xFF\xAF\xF6x\xFF\xFF"},
        {"latin1 keeps them", "\xC2\xA0\xC2\xA3\xC2\xAD\xC3\x97", -1, 1, "\xA0\xA3\xAD\xD7"},
        {"roman8 accents", "\xC3\xA9\xC3\xA8\xC3\xA7\xC3\xB1\xC3\x89\xC3\x9C\xC2\xBF", -1, 2,
         "\xC5\xC9\xB5\xB7\xDC\xDB\xB9"},
        {"roman8 leaves below 160", "a\xC2\x9F", -1, 2, "a\x9F"},
        {"empty", "", -1, 1, ""},
    };
    // Each result is copied into a string at once, because the next conversion reuses the buffer.
    for (const Case& c : cases)
        EXPECT_EQ(std::string(ui_text_convert(c.in.c_str(), c.limit, c.mode)), c.out) << c.name;
}

TEST(UiTextConvert, LongTextIsCutAt1023) {
    std::string in(3000, 'x');
    EXPECT_EQ(std::string(ui_text_convert(in.c_str(), -1, 1)), std::string(1023, 'x'));
    // A limit above 1023 does not lift the cap.
    EXPECT_EQ(std::string(ui_text_convert(in.c_str(), 5000, 1)), std::string(1023, 'x'));
}

// The cap counts converted characters, not input bytes: 1023 characters here consume 2046 of the
// 3000 bytes.
TEST(UiTextConvert, LongTwoByteTextIsCutAt1023Characters) {
    std::string in;
    for (int i = 0; i < 1500; ++i)
        in += "\xC3\xA4";
    EXPECT_EQ(std::string(ui_text_convert(in.c_str(), -1, 1)), std::string(1023, '\xE4'));
}

// A null text yields an empty string rather than a null pointer, so the result can be used
// directly.
TEST(UiTextConvert, NullTextGivesEmpty) {
    EXPECT_STREQ(ui_text_convert(nullptr, -1, 1), "");
}

// A caller that needs two results together must copy the first, since the second call overwrites
// it.
TEST(UiTextConvert, ResultIsOneSharedBuffer) {
    const char* first = ui_text_convert("one", -1, 1);
    const char* second = ui_text_convert("two", -1, 1);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "two");
}

} // namespace
