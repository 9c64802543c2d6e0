// UI languages, the language code table and the current UI language.
#include <cstring>

#include "params/params.h"
#include "ui/ui.h"

namespace {

// One entry of the language code table: the UI language a code stands for (-1: none).
struct LanguageCode {
    int32_t index;
    char code[3];
};
constexpr int LANGUAGE_CODE_COUNT = 28;

// The position is the language index used throughout, so "de" is 1 and "kr" is 9; entry 0 is the
// fallback.
const UiLanguage languages[UI_LANGUAGE_COUNT] = {
    {"en", "English"},  {"de", "Deutsch"},   {"fr", "Français"}, {"es", "Español"},
    {"it", "Italiano"}, {"pt", "Português"}, {"jp", "日本語"},   {"cn", "简体中文"},
    {"zh", "繁體中文"}, {"kr", "한국어"},
};

// Codes the device meets (parameters, URLs, printers); language_init fills the indexes.
LanguageCode codes[LANGUAGE_CODE_COUNT] = {
    {-1, ""},   {-1, "en"}, {-1, "fr"}, {-1, "de"}, {-1, "es"}, {-1, "it"}, {-1, "sv"},
    {-1, "da"}, {-1, "no"}, {-1, "nl"}, {-1, "fi"}, {-1, "ja"}, {-1, "pt"}, {-1, "pl"},
    {-1, "tr"}, {-1, "??"}, {-1, "zh"}, {-1, "cn"}, {-1, "ru"}, {-1, "cs"}, {-1, "hu"},
    {-1, "kr"}, {-1, "th"}, {-1, "iw"}, {-1, "??"}, {-1, "en"}, {-1, "??"}, {-1, "jp"},
};

uint8_t current_language = 0;

// Exact, case-sensitive match: "jp" gives 6, while "ja" gives -1.
int ui_language_of(const char* code) {
    for (int i = 0; i < UI_LANGUAGE_COUNT; ++i)
        if (std::strcmp(languages[i].code, code) == 0) return i;
    return -1;
}

// Null until language_init has run, because every index is still -1. Of the two "en" entries the
// first is found.
const LanguageCode* entry_of_current() {
    for (const LanguageCode& entry : codes)
        if (entry.index == current_language) return &entry;
    return nullptr;
}

} // namespace

const UiLanguage& ui_language(int index) {
    if (index < 0 || index >= UI_LANGUAGE_COUNT) return languages[0];
    return languages[index];
}

int ui_language_current() {
    return current_language;
}

void language_init() {
    for (LanguageCode& entry : codes)
        entry.index = ui_language_of(entry.code);
    const char* stored = g_params.language; // null before the parameters are loaded
    // A missing or unsupported code ends as index 0: "sv" gives -1, hence English.
    int index = stored != nullptr ? ui_language_of(stored) : -1;
    current_language = static_cast<uint8_t>(index < 0 ? 0 : index);
}

const char* language_select(const char* code) {
    // Looked up before the change, since the result is the code to restore later.
    const LanguageCode* previous = entry_of_current();
    if (code != nullptr) {
        for (const LanguageCode& entry : codes) {
            // A listed code without a UI language, such as "sv", leaves the current language as it
            // was; the return value does not show this.
            if (entry.index >= 0 && std::strcmp(entry.code, code) == 0) {
                current_language = static_cast<uint8_t>(entry.index);
                break;
            }
        }
    }
    return previous != nullptr ? previous->code : nullptr;
}

// Switches to English for the object's lifetime. The code returned points into the static table,
// so it stays valid until the destructor selects it again.
EnglishTexts::EnglishTexts() : previous_(language_select("en")) {}

EnglishTexts::~EnglishTexts() {
    // Null when no table entry matched at construction, as before language_init; then nothing is
    // restored.
    if (previous_) language_select(previous_);
}

const char* language_code() {
    const LanguageCode* entry = entry_of_current();
    return entry != nullptr ? entry->code : "";
}

// Compares at most two characters with the UI languages, not the code table: "de-AT" gives 1, "sv"
// and "d" give 0. It works before language_init.
int language_code_known(const char* text) {
    if (text == nullptr) return 0;
    for (const UiLanguage& language : languages)
        if (std::strncmp(language.code, text, 2) == 0) return 1;
    return 0;
}
