// Public interface of the UI texts: the numbered text table in ten languages, the current
// UI language and the conversion of UTF-8 texts to 8-bit character sets.
#pragma once
#include <cstdint>

#include "ui/ui_ids.h" // generated from data/ui: the TXT_ names and UI_TEXT_COUNT

// Number of a UI text, 0 to UI_TEXT_COUNT - 1 (a TXT_ name, or a name plus an offset).
using UiText = int;

// The UI languages in column order: 0 "en", 1 "de", 2 "fr", 3 "es", 4 "it", 5 "pt",
// 6 "jp", 7 "cn", 8 "zh", 9 "kr".
constexpr int UI_LANGUAGE_COUNT = 10;
struct UiLanguage {
    const char* code; // two letters
    const char* name; // display name in its own language (UTF-8)
};
// The UI language of column `index`; index outside 0 to 9 gives English.
const UiLanguage& ui_language(int index);
// Column of the current UI language.
int ui_language_current();

// Fills the code table's UI language indexes and sets the current language from the
// stored `language` parameter (English when it names no UI language).
void language_init();

// Makes `code` the current language when it names a UI language; otherwise nothing
// changes. Returns the previous language's code (null when it had none in the table),
// which the caller hands back here to restore it.
const char* language_select(const char* code);

// Switches the UI language to English for its lifetime and restores the previous one.
class EnglishTexts {
  public:
    EnglishTexts();
    ~EnglishTexts();
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;

  private:
    const char* previous_;
};

// Code of the current language ("" when the table has no entry for it).
const char* language_code();

// 1 when the first two characters of `text` are one of the ten UI language codes, else 0.
int language_code_known(const char* text);

// Conversion modes of ui_text and ui_text_convert.
enum UiTextMode : int {
    UI_TEXT_UTF8 = 0,   // the stored text itself
    UI_TEXT_LATIN1 = 1, // converted to ISO 8859-1
    UI_TEXT_ROMAN8 = 2, // converted to HP Roman-8
};

// Text `id` in the current language, English when that translation is empty, "idOverrun"
// when `id` is outside the table. Mode 0 gives the stored text (lives as long as the
// process); modes 1 and 2 give ui_text_convert(text, limit, mode).
const char* ui_text(UiText id, int mode, int limit);

// Converts UTF-8 to 8-bit characters (mode 1 Latin-1, mode 2 Roman-8), at most `limit`
// characters when `limit` is 1 or more and never more than 1023. A character without an
// 8-bit form ends the result with "?"; a malformed sequence ends it. The result lives in
// one process-wide buffer, valid until the next conversion.
const char* ui_text_convert(const char* text, int limit, int mode);
