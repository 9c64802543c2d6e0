// A registry answers from the first entry, in the order added, that fills the asked slot.
#include "kernel/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Source : Node {
    int (*number)() = nullptr;
    const char* text = nullptr;
};

std::string texts(const Registry<Source>& list) {
    std::string out;
    list.each([&](const Source& s) { out += s.text ? s.text : "-"; });
    return out;
}

// Registries live in static storage, as the tiers' own do.
TEST(Registry, FirstEntryWithTheSlotAnswers) {
    static Registry<Source> list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.first_with(&Source::number), nullptr); // empty: the owner's own answer
    Source texts_only, numbers, both;
    texts_only.text = "texts";
    numbers.number = [] { return 2; };
    both.number = [] { return 3; };
    both.text = "both";
    EXPECT_TRUE(list.add(&texts_only));
    EXPECT_TRUE(list.add(&numbers));
    EXPECT_TRUE(list.add(&both));
    EXPECT_FALSE(list.add(&numbers)); // already on the list
    EXPECT_EQ(list.first(), &texts_only);
    EXPECT_EQ(texts(list), "texts-both");
    EXPECT_EQ(list.first_with(&Source::number), &numbers);
    EXPECT_EQ(list.first_with(&Source::text), &texts_only);
    list.remove(&numbers);
    EXPECT_EQ(list.first_with(&Source::number), &both);
    list.clear();
    EXPECT_EQ(list.first_with(&Source::text), nullptr);
}

TEST(Registry, AnEntryThatEndsLeavesTheRegistry) {
    static Registry<Source> list;
    {
        Source scoped;
        scoped.number = [] { return 4; };
        list.add(&scoped);
        EXPECT_FALSE(list.empty());
    }
    EXPECT_TRUE(list.empty());
}

} // namespace
