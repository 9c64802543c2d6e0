// A registry answers from the first entry, in the order added, that fills the asked slot.
#include "runtime/registry.h"

#include <gtest/gtest.h>

namespace {

struct Source : Node {
    int (*number)() = nullptr;
    const char* text = nullptr;
};

TEST(Registry, FirstEntryWithTheSlotAnswers) {
    static Registry<Source> list;
    EXPECT_EQ(list.first_with(&Source::number), nullptr); // empty: the owner's own answer
    Source texts, numbers, both;
    texts.text = "texts";
    numbers.number = [] { return 2; };
    both.number = [] { return 3; };
    both.text = "both";
    EXPECT_TRUE(list.add(&texts));
    EXPECT_TRUE(list.add(&numbers));
    EXPECT_TRUE(list.add(&both));
    EXPECT_FALSE(list.add(&numbers)); // already on the list
    EXPECT_EQ(list.first_with(&Source::number), &numbers);
    EXPECT_EQ(list.first_with(&Source::text), &texts);
    list.remove(&numbers);
    EXPECT_EQ(list.first_with(&Source::number), &both);
    list.clear();
    EXPECT_EQ(list.first_with(&Source::text), nullptr);
}

} // namespace
