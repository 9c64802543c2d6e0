// A registry answers from the first entry, in the order added, that fills the asked slot; a
// single registry takes one entry and refuses a second.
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

// Adds a, b, then a again to a fresh registry, then b once a is removed.
TEST(Registry, ASingleRegistryRefusesASecondEntry) {
    struct Case {
        const char* what;
        bool single;
        bool b_added, a_again_added, b_after_remove_added;
    };
    const Case cases[] = {
        {"list", false, true, false, false},  // b is on the list already at the end
        {"single", true, false, false, true}, // b only once a has left
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        static Registry<Source> list_registry;
        static Registry<Source> single_registry{"source"};
        Registry<Source>& list = k.single ? single_registry : list_registry;
        Source a, b;
        a.text = "a";
        b.text = "b";
        testing::internal::CaptureStderr();
        EXPECT_TRUE(list.add(&a));
        EXPECT_EQ(list.add(&b), k.b_added);
        EXPECT_EQ(list.add(&a), k.a_again_added);
        EXPECT_EQ(list.first(), &a);
        list.remove(&a);
        EXPECT_EQ(list.add(&b), k.b_after_remove_added);
        EXPECT_EQ(list.first(), &b);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("registry: a second source refused") != std::string::npos, k.single);
        list.clear();
    }
}

} // namespace
