// Start-up language, switching and restoring the UI language.
#include <gtest/gtest.h>

#include <string>

#include "params/params.h"
#include "ui/ui.h"

namespace {

// Starts with `language` as the stored parameter; the record's own text comes back afterwards.
class LanguageTest : public ::testing::Test {
  protected:
    // Points the parameter straight at the caller's text, so nothing may write through it while a
    // test runs; the cast merely drops const from what is often a literal.
    void start_with(const char* language) {
        g_params.language = const_cast<char*>(language);
        language_init();
    }
    void TearDown() override { g_params.language = saved_; }
    // Taken when the fixture is constructed, before a test can replace the pointer. Only the
    // parameter is restored, not the current language, so each test calls start_with first.
    char* saved_ = g_params.language;
};

TEST_F(LanguageTest, StartLanguageComesFromTheStoredParameter) {
    struct Case {
        const char* stored;
        const char* current;
    };
    // The stored code must match in full and in lower case: "dex" and "DE" both start in English.
    // Japanese is "jp", so "ja" is unknown here.
    const Case cases[] = {
        {"en", "en"}, {"de", "de"},  {"jp", "jp"},    {"kr", "kr"}, {"cn", "cn"},
        {"zh", "zh"}, {"sv", "en"},  {"ja", "en"},    {"??", "en"}, {"", "en"},
        {"DE", "en"}, {"dex", "en"}, {nullptr, "en"},
    };
    for (const Case& c : cases) {
        start_with(c.stored);
        EXPECT_STREQ(language_code(), c.current) << (c.stored ? c.stored : "(null)");
    }
}

TEST_F(LanguageTest, NoStoredLanguageStartsInEnglish) {
    // Starting in French first proves that a null parameter really resets the language, rather
    // than leaving English from before.
    start_with("fr");
    start_with(nullptr);
    EXPECT_STREQ(language_code(), "en");
    EXPECT_EQ(ui_language_current(), 0);
}

TEST_F(LanguageTest, SelectSwitchesAndReturnsThePreviousCode) {
    start_with("en");
    struct Case {
        const char* code;
        const char* previous;
        const char* after;
    };
    // The rows run in order on one shared state, so each previous code equals the after code of
    // the row above. "sv" is unknown, for instance, so it returns "fr" and leaves "fr" for the
    // next row.
    const Case cases[] = {
        {"de", "en", "de"},  {"fr", "de", "fr"}, {"sv", "fr", "fr"}, {"ja", "fr", "fr"},
        {"??", "fr", "fr"},  {"", "fr", "fr"},   {"jp", "fr", "jp"}, {"pt", "jp", "pt"},
        {"enx", "pt", "pt"}, {"e", "pt", "pt"},  {"EN", "pt", "pt"}, {"en", "pt", "en"},
    };
    for (const Case& c : cases) {
        const char* previous = language_select(c.code);
        ASSERT_NE(previous, nullptr) << c.code;
        EXPECT_STREQ(previous, c.previous) << c.code;
        EXPECT_STREQ(language_code(), c.after) << c.code;
    }
}

TEST_F(LanguageTest, NullCodeChangesNothing) {
    start_with("it");
    EXPECT_STREQ(language_select(nullptr), "it");
    EXPECT_STREQ(language_code(), "it");
}

TEST_F(LanguageTest, HandingBackThePreviousCodeRestoresTheLanguage) {
    start_with("es");
    // The returned code must stay valid across the switch, since it is handed back below.
    const char* saved = language_select("en");
    EXPECT_STREQ(language_code(), "en");
    EXPECT_STREQ(ui_text(TXT_PRINTER, UI_TEXT_UTF8, -1), "Printer");
    language_select(saved);
    EXPECT_STREQ(language_code(), "es");
    EXPECT_STREQ(ui_text(TXT_PRINTER, UI_TEXT_UTF8, -1), "Impresora");
}

TEST_F(LanguageTest, UnknownCodeReturnsTheCurrentCodeAndEnglishRestores) {
    start_with("en");
    language_select("de");
    // The return value does not tell whether the switch took place: the refused "sv" and the
    // accepted "en" both return "de".
    EXPECT_STREQ(language_select("sv"), "de");
    EXPECT_STREQ(language_code(), "de");
    EXPECT_STREQ(language_select("en"), "de");
    EXPECT_STREQ(language_code(), "en");
}

TEST_F(LanguageTest, EveryUiLanguageHasItsCodeAndName) {
    start_with("en");
    // The names stand in the order of the language indexes, so reordering the languages means
    // reordering this list.
    const char* names[UI_LANGUAGE_COUNT] = {"English",  "Deutsch",   "Français", "Español",
                                            "Italiano", "Português", "日本語",   "简体中文",
                                            "繁體中文", "한국어"};
    // Selecting by code must lead back to the same index, which would fail if two languages shared
    // a code.
    for (int i = 0; i < UI_LANGUAGE_COUNT; ++i) {
        EXPECT_STREQ(ui_language(i).name, names[i]);
        language_select(ui_language(i).code);
        EXPECT_EQ(ui_language_current(), i);
        EXPECT_STREQ(language_code(), ui_language(i).code);
    }
    // An index just outside either end falls back to English.
    EXPECT_STREQ(ui_language(-1).code, "en");
    EXPECT_STREQ(ui_language(UI_LANGUAGE_COUNT).code, "en");
}

// More lenient than language_select: "en-US" and "dex" pass here because what follows the second
// character is ignored, while language_select refuses "enx". Case still matters, and a single
// character is too short.
TEST(LanguageCodeKnown, FirstTwoCharactersDecide) {
    struct Case {
        const char* text;
        int known;
    };
    const Case cases[] = {
        {"en", 1}, {"de", 1}, {"fr", 1}, {"es", 1},    {"it", 1},    {"pt", 1}, {"jp", 1},
        {"cn", 1}, {"zh", 1}, {"kr", 1}, {"en-US", 1}, {"dex", 1},   {"ja", 0}, {"sv", 0},
        {"??", 0}, {"EN", 0}, {"e", 0},  {"", 0},      {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language_code_known(c.text), c.known) << (c.text ? c.text : "(null)");
}

} // namespace
