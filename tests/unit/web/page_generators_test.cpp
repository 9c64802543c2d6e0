// The generator registry of the page table: a page keeps the generator registered first, and a
// registration that reaches a page with another generator is refused whole.
#include <gtest/gtest.h>

#include <string>

#include "web/page_table.h"

namespace {

int page_a(HttpConnection&) {
    return 0;
}
int page_b(HttpConnection&) {
    return 1;
}

// The generators of pages 10 to 14 as letters ('-' for none).
std::string pages_10_to_14() {
    std::string out;
    for (int id = 10; id <= 14; ++id) {
        PageGenerator g = page_generator(id);
        out += g == page_a ? 'a' : g == page_b ? 'b' : g ? '?' : '-';
    }
    return out;
}

TEST(PageGenerators, APageWithAGeneratorRefusesAnother) {
    PageGenerator saved[PAGE_COUNT];
    for (int id = 0; id < PAGE_COUNT; ++id)
        saved[id] = page_generator(id);
    page_generators_clear();
    // Each row registers on what the rows before left.
    struct Case {
        const char* what;
        int first, last;
        PageGenerator generator;
        bool registered;
        const char* pages;
    };
    const Case cases[] = {
        {"free pages", 10, 12, page_a, true, "aaa--"},
        {"the same generator again", 11, 11, page_a, true, "aaa--"},
        {"a range reaching a page of another", 12, 14, page_b, false, "aaa--"},
        {"the free pages beside", 13, 14, page_b, true, "aaabb"},
        {"ids out of range are skipped", PAGE_COUNT - 1, PAGE_COUNT + 2, page_b, true, "aaabb"},
    };
    testing::internal::CaptureStderr();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(page_generator_register(k.first, k.last, k.generator), k.registered);
        EXPECT_EQ(pages_10_to_14(), k.pages);
    }
    EXPECT_EQ(page_generator(PAGE_COUNT - 1), page_b);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("page 12 has a generator, pages 12 to 14 refused"), std::string::npos);
    page_generators_clear();
    for (int id = 0; id < PAGE_COUNT; ++id)
        if (saved[id]) page_generator_register(id, id, saved[id]);
}

} // namespace
