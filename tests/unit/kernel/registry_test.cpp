// A registry answers from the first entry, in the order added, that has the slot asked for.
#include "kernel/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Entry : Node {
    const char* name = "";
    int (*answer)() = nullptr;
};

std::string names(const Registry<Entry>& registry) {
    std::string out;
    registry.each([&](Entry* e) { out += e->name; });
    return out;
}

// Registries live for the process, as the tiers' own do.
TEST(Registry, QueriesGoToTheFirstEntryThatHasTheSlot) {
    static Registry<Entry> registry;
    EXPECT_TRUE(registry.empty());
    EXPECT_EQ(registry.first(), nullptr);
    EXPECT_EQ(registry.with(&Entry::answer), nullptr);

    Entry bare{{}, "a"};
    Entry one{{}, "b", [] { return 1; }};
    Entry two{{}, "c", [] { return 2; }};
    EXPECT_TRUE(registry.add(&bare));
    EXPECT_TRUE(registry.add(&one));
    EXPECT_TRUE(registry.add(&two));
    EXPECT_FALSE(registry.add(&one)); // already added: the order stays
    EXPECT_EQ(names(registry), "abc");
    EXPECT_EQ(registry.first(), &bare);
    EXPECT_EQ(registry.with(&Entry::answer), &one);

    Registry<Entry>::remove(&one);
    EXPECT_EQ(registry.with(&Entry::answer)->answer(), 2);
    EXPECT_EQ(names(registry), "ac");
    Registry<Entry>::remove(&bare);
    Registry<Entry>::remove(&two);
}

TEST(Registry, AnEntryThatEndsLeavesTheRegistry) {
    static Registry<Entry> registry;
    {
        Entry scoped{{}, "s", [] { return 3; }};
        registry.add(&scoped);
        EXPECT_FALSE(registry.empty());
    }
    EXPECT_TRUE(registry.empty());
}

} // namespace
