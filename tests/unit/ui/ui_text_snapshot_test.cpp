// The text table built from data/ui equals, byte for byte, the table the daemon shipped with
// before the texts became data: a checksum and length per language column.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ui/ui.h"
#include "ui/ui_text_table.h"

namespace {

struct ColumnDigest {
    uint64_t fnv1a; // FNV-1a over every text of the column, each with its terminating NUL
    uint32_t bytes; // the same bytes counted
};

ColumnDigest digest(const char* const* column) {
    ColumnDigest d{0xcbf29ce484222325u, 0};
    for (int id = 0; id < UI_TEXT_COUNT; ++id) {
        const char* text = column[id];
        size_t length = std::strlen(text) + 1;
        for (size_t i = 0; i < length; ++i) {
            d.fnv1a = (d.fnv1a ^ static_cast<uint8_t>(text[i])) * 0x100000001b3u;
        }
        d.bytes += static_cast<uint32_t>(length);
    }
    return d;
}

TEST(UiTextSnapshot, TableHasTheShippedNumberOfTexts) {
    EXPECT_EQ(UI_TEXT_COUNT, 467);
}

TEST(UiTextSnapshot, EveryColumnEqualsTheShippedTable) {
    struct Case {
        const char* code;
        uint64_t fnv1a;
        uint32_t bytes;
    };
    const Case cases[UI_LANGUAGE_COUNT] = {
        {"en", 0x3aa719bdff488874u, 7850},  {"de", 0x127ae6a0c4743f4au, 8967},
        {"fr", 0x858998c3d690d009u, 9642},  {"es", 0x04124ac759278134u, 9750},
        {"it", 0x18cac4f2ab14894eu, 9260},  {"pt", 0x6e95e55b609370e2u, 9407},
        {"jp", 0xcee1f4f452757848u, 10766}, {"cn", 0x76f7609889c35877u, 7320},
        {"zh", 0xd37a5076362aa656u, 7441},  {"kr", 0x5c8ff515f9ecc619u, 8765},
    };
    for (int lang = 0; lang < UI_LANGUAGE_COUNT; ++lang) {
        ASSERT_STREQ(ui_language(lang).code, cases[lang].code);
        ColumnDigest d = digest(ui_text_column(lang));
        EXPECT_EQ(d.bytes, cases[lang].bytes) << cases[lang].code;
        EXPECT_EQ(d.fnv1a, cases[lang].fnv1a) << cases[lang].code;
    }
}

} // namespace
