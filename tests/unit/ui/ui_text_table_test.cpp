// The text columns: size, empty entries, and what every translation must keep from English.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/ui.h"
#include "ui/ui_text_table.h"

namespace {

// printf conversions of a text, in order ("%%" included).
std::vector<std::string> conversions(const std::string& text) {
    // Walks from one '%' to the next, skipping flags, width, precision and length letters, then
    // takes one more character as the conversion. "%-5ld%%" gives "%-5ld" and "%%".
    std::vector<std::string> found;
    size_t at = text.find('%');
    while (at != std::string::npos) {
        // A '%' near the end makes these searches return npos, and a search started at npos
        // returns npos again, so `end` stays past the text until it is clamped.
        size_t end = text.find_first_not_of("-+ #0", at + 1);
        end = text.find_first_not_of("0123456789", end);
        if (end < text.size() && text[end] == '.')
            end = text.find_first_not_of("0123456789", end + 1);
        end = text.find_first_not_of("lh", end);
        end = end < text.size() ? end + 1 : text.size();
        found.push_back(text.substr(at, end - at));
        // Going on from `end` and not from `at + 1` keeps the second '%' of "%%" from counting as
        // a new conversion.
        at = text.find('%', end);
    }
    return found;
}

// True when `text` is well-formed UTF-8.
bool valid_utf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        // The lead byte tells how many continuation bytes follow: 0xC3 gives 1, 0xE2 gives 2, and
        // a stray 0x80 gives -1.
        int extra = *p < 0x80           ? 0
                    : (*p >> 5) == 0x6  ? 1
                    : (*p >> 4) == 0xE  ? 2
                    : (*p >> 3) == 0x1E ? 3
                                        : -1;
        // 0xC0 and 0xC1 could only encode ASCII in two bytes, which UTF-8 forbids.
        if (extra < 0 || (extra == 1 && *p < 0xC2)) return false;
        ++p;
        // The terminating NUL is no continuation byte, so a sequence cut short returns false
        // before the loop can run past the end.
        for (int i = 0; i < extra; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

TEST(UiTextTable, EveryEnglishTextIsPresentAndNonEmpty) {
    const char* const* en = ui_text_column(0);
    for (int id = 0; id < UI_TEXT_COUNT; ++id) {
        // ASSERT, since strlen below needs a real pointer.
        ASSERT_NE(en[id], nullptr) << id;
        EXPECT_GT(std::strlen(en[id]), 0u) << id;
    }
}

TEST(UiTextTable, EveryOtherLanguageLeavesExactlyThreeTextsEmpty) {
    for (int lang = 1; lang < UI_LANGUAGE_COUNT; ++lang) {
        const char* const* column = ui_text_column(lang);
        int empty = 0;
        for (int id = 0; id < UI_TEXT_COUNT; ++id) {
            ASSERT_NE(column[id], nullptr) << ui_language(lang).code << " " << id;
            empty += column[id][0] == '\0';
        }
        EXPECT_EQ(empty, 3) << ui_language(lang).code;
    }
}

TEST(UiTextTable, TranslationsKeepTheFormatConversionsOfEnglish) {
    const char* const* en = ui_text_column(0);
    for (int lang = 1; lang < UI_LANGUAGE_COUNT; ++lang) {
        const char* const* column = ui_text_column(lang);
        for (int id = 0; id < UI_TEXT_COUNT; ++id) {
            // An empty translation is shown in English, so it has no conversions of its own to
            // compare.
            if (column[id][0] == '\0') continue;
            EXPECT_EQ(conversions(column[id]), conversions(en[id]))
                << ui_language(lang).code << " " << id << ": " << column[id];
        }
    }
}

TEST(UiTextTable, EveryTextIsWellFormedUtf8) {
    for (int lang = 0; lang < UI_LANGUAGE_COUNT; ++lang)
        for (int id = 0; id < UI_TEXT_COUNT; ++id)
            EXPECT_TRUE(valid_utf8(ui_text_column(lang)[id]))
                << ui_language(lang).code << " " << id;
}

// The Western languages go to 8-bit outputs (printed status pages): no text may be cut there.
TEST(UiTextTable, WesternLanguagesConvertToLatin1Whole) {
    for (const char* code : {"en", "de", "fr", "es", "it", "pt"}) {
        int lang = 0;
        // Turns the code into a column index; each code listed above has to be in the language
        // table for the loop to end.
        while (std::strcmp(ui_language(lang).code, code) != 0)
            ++lang;
        for (int id = 0; id < UI_TEXT_COUNT; ++id) {
            const char* text = ui_text_column(lang)[id];
            size_t characters = 0;
            // Counts the bytes that start a character: "wählen" has 7 bytes in UTF-8 and 6
            // characters.
            for (const char* p = text; *p != 0; ++p)
                characters += (*p & 0xC0) != 0x80;
            // Latin-1 takes one byte per character, so a shorter result means that the conversion
            // dropped or cut something.
            EXPECT_EQ(std::strlen(ui_text_convert(text, -1, UI_TEXT_LATIN1)), characters)
                << code << " " << id << ": " << text;
        }
    }
}

} // namespace
