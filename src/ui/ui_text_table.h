// The text columns of the UI table, one per UI language, each UI_TEXT_COUNT entries long
// (an empty entry falls back to English), generated from data/ui at build time. Internal to
// the UI texts and their tests.
#pragma once
#include "ui/ui.h"

extern const char* const* const ui_texts_en;
extern const char* const* const ui_texts_de;
extern const char* const* const ui_texts_fr;
extern const char* const* const ui_texts_es;
extern const char* const* const ui_texts_it;
extern const char* const* const ui_texts_pt;
extern const char* const* const ui_texts_jp;
extern const char* const* const ui_texts_cn;
extern const char* const* const ui_texts_zh;
extern const char* const* const ui_texts_kr;

// Column of UI language `index` (0 to UI_LANGUAGE_COUNT - 1).
const char* const* ui_text_column(int index);
