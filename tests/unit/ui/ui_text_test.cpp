// ui_text: lookup by number in the current language, English fallback, ids out of range.
#include <gtest/gtest.h>

#include <cstring>

#include "params/params.h"
#include "ui/ui.h"
#include "ui/ui_text_table.h"

namespace {

// Starts every test from a filled code table with English current (no stored language).
class UiTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before language_init, so that no language left by an earlier test decides the
        // current one.
        g_params.language = nullptr;
        language_init();
    }
    void TearDown() override { g_params.language = saved_; }
    // Initialised when the fixture is constructed, thus before SetUp clears the parameter, and put
    // back by TearDown.
    char* saved_ = g_params.language;
};

TEST_F(UiTextTest, EnglishTextsAsStored) {
    struct Case {
        UiText id;
        const char* text;
    };
    // Entities such as &amp; and conversions such as %d come back as stored; ui_text does not
    // expand them.
    const Case cases[] = {
        {TXT_COMMON_NAME, "Common name"},
        {TXT_SUPPORT_CONTACTS, "Support Contacts &amp; Information:"},
        {TXT_SUPPORT_LINK_HINT, "Please click on the relevant support link on the print server's "
                                "<a href=\"%s\" target=\"_blank\">homepage</a> for your region."},
        {TXT_WIFI_SCAN_IN_PROGRESS, "Wifi scan in progress, found %d network(s).  Please wait ..."},
        {TXT_UPDATE_IN_PROGRESS, "Update in progress: %d&#37; done. Please wait..."},
        {TXT_NOT_ACTIVE, "Not active"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ui_text(c.id, UI_TEXT_UTF8, -1), c.text) << c.id;
}

TEST_F(UiTextTest, IdsOutsideTheTableGiveIdOverrun) {
    // -1 and UI_TEXT_COUNT are the nearest ids outside the table on either side. The answer has to
    // be the same in the converted modes.
    for (UiText id : {-1, UI_TEXT_COUNT, UI_TEXT_COUNT + 1, -1000000})
        for (int mode : {UI_TEXT_UTF8, UI_TEXT_LATIN1, UI_TEXT_ROMAN8})
            EXPECT_STREQ(ui_text(id, mode, -1), "idOverrun") << id << " mode " << mode;
}

TEST_F(UiTextTest, CurrentLanguageChoosesTheColumn) {
    language_select("de");
    // Columns follow the order of the language table: 1 is "de" and 9 is "kr".
    EXPECT_STREQ(ui_text(TXT_PRINTER, UI_TEXT_UTF8, -1), ui_text_column(1)[TXT_PRINTER]);
    // Without this check, a lookup that stayed on English could pass if both columns held the same
    // word.
    EXPECT_STRNE(ui_text(TXT_PRINTER, UI_TEXT_UTF8, -1), ui_text_column(0)[TXT_PRINTER]);
    language_select("kr");
    EXPECT_STREQ(ui_text(TXT_PRINTER, UI_TEXT_UTF8, -1), ui_text_column(9)[TXT_PRINTER]);
}

TEST_F(UiTextTest, EmptyTranslationFallsBackToEnglish) {
    for (int lang = 1; lang < UI_LANGUAGE_COUNT; ++lang) {
        ASSERT_NE(language_select(ui_language(lang).code), nullptr);
        int fallbacks = 0;
        for (UiText id = 0; id < UI_TEXT_COUNT; ++id) {
            if (ui_text_column(lang)[id][0] != '\0') continue;
            ++fallbacks;
            // Compares pointers, not characters: the fallback hands out the English table entry
            // itself.
            EXPECT_EQ(ui_text(id, UI_TEXT_UTF8, -1), ui_text_column(0)[id])
                << ui_language(lang).code << " " << id;
        }
        // Proves that the comparison above ran, and for as many texts as each translated column
        // leaves empty.
        EXPECT_EQ(fallbacks, 3) << ui_language(lang).code;
    }
}

TEST_F(UiTextTest, ConvertedModesGoThroughTheConversion) {
    language_select("de");
    // "Bitte wählen Sie Ihre Sprache": ä is 228 in Latin-1 and 204 in Roman-8.
    EXPECT_STREQ(ui_text(TXT_PLEASE_CHOOSE_YOUR_LANGUAGE, UI_TEXT_LATIN1, -1),
                 "Bitte w\xE4hlen Sie Ihre Sprache");
    // The same letter has another code here, 0xCC instead of 0xE4, so this fails if both modes
    // share one conversion table.
    EXPECT_STREQ(ui_text(TXT_PLEASE_CHOOSE_YOUR_LANGUAGE, UI_TEXT_ROMAN8, -1),
                 "Bitte w\xCChlen Sie Ihre Sprache");
    // The limit of 7 ends the text just before the ä; -1 in the calls above means no limit.
    EXPECT_STREQ(ui_text(TXT_PLEASE_CHOOSE_YOUR_LANGUAGE, UI_TEXT_LATIN1, 7), "Bitte w");
}

TEST_F(UiTextTest, UtfTextStaysValidAfterAConversion) {
    // The pointer is kept across the next call on purpose: converting another text must not
    // overwrite a UTF-8 result already handed out.
    const char* text = ui_text(TXT_GENERAL, UI_TEXT_UTF8, -1);
    ui_text(TXT_HOME, UI_TEXT_LATIN1, -1);
    EXPECT_STREQ(text, "General");
}

} // namespace
