/*
 * Checks that an event list calls its listeners in the order added, refuses a second adding and is
 * quiet again once emptied.
 */
#include "runtime/events.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> g_heard;

TEST(Events, ListenersHearEveryFiringInTheOrderAdded) {
    g_heard.clear();
    EventList list;
    Listener first, second;
    first.notify = [](intptr_t arg) { g_heard.push_back(10 + int(arg)); };
    second.notify = [](intptr_t arg) { g_heard.push_back(20 + int(arg)); };
    EXPECT_TRUE(event_quiet(list));
    EXPECT_TRUE(event_listen(list, &first));
    EXPECT_TRUE(event_listen(list, &second));
    EXPECT_FALSE(event_listen(list, &second)); // one list per listener, once
    event_fire(list, 1);
    event_unlisten(&first);
    event_fire(list, 2);
    // Firing 1 reaches both listeners (11, 21); firing 2 comes after first has left, so only 22
    // follows.
    EXPECT_EQ(g_heard, (std::vector<int>{11, 21, 22}));
    event_unlisten(&second);
    EXPECT_TRUE(event_quiet(list));
}

} // namespace
