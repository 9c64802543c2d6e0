// Text lookup by number in the current UI language, with the English fallback.
#include "ui/ui.h"
#include "ui/ui_text_table.h"

// Picks the column of the current language, reads the entry by number and converts it only when an
// 8-bit mode asks for it.
const char* const* ui_text_column(int index) {
    static const char* const* const columns[UI_LANGUAGE_COUNT] = {
        ui_texts_en, ui_texts_de, ui_texts_fr, ui_texts_es, ui_texts_it,
        ui_texts_pt, ui_texts_jp, ui_texts_cn, ui_texts_zh, ui_texts_kr,
    };
    if (index < 0 || index >= UI_LANGUAGE_COUNT) return ui_texts_en;
    return columns[index];
}

const char* ui_text(UiText id, int mode, int limit) {
    if (id < 0 || id >= UI_TEXT_COUNT) return "idOverrun";
    const char* text = ui_text_column(ui_language_current())[id];
    // No second fallback follows: an entry that is empty in English too is used as it is.
    if (text == nullptr || text[0] == '\0') text = ui_texts_en[id];
    if (mode == UI_TEXT_LATIN1 || mode == UI_TEXT_ROMAN8) return ui_text_convert(text, limit, mode);
    return text;
}
