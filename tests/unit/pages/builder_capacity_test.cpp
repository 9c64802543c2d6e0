// Every page builder writes within the caller's capacity: a prefix of the whole text, cut.
#include <functional>
#include <string>
#include <vector>

#include "pages_fixture.h"

namespace {

using Builder = std::function<int(char*, size_t)>;

// A builder takes a buffer and its capacity and returns the count of characters written, without
// the NUL. One loop can therefore put all of them through the same checks, and the name goes into
// the trace to tell which one failed.
struct BuilderCase {
    const char* name;
    Builder build;
};

std::string built(const Builder& build, size_t capacity) {
    std::vector<char> buffer(capacity);
    int n = build(buffer.data(), capacity);
    return std::string(buffer.data(), size_t(n));
}

using BuilderCapacityTest = PagesTest;

TEST_F(BuilderCapacityTest, EveryBuilderKeepsToTheCapacity) {
    g_wifi_state = 1;
    const BuilderCase cases[] = {
        {"status page", [](char* b, size_t c) { return status_page_text(b, c, PLANG_ASCII); }},
        {"contact block",
         [](char* b, size_t c) { return status_contact_block(b, c, PLANG_ASCII, 0, 1); }},
        {"service page", [](char* b, size_t c) { return service_page_text(b, c); }},
        {"section 0", [](char* b, size_t c) { return page_text(b, c, 0); }},
        {"wireless block", [](char* b, size_t c) { return status_wifi_text(b, c, 1); }},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = built(c.build, 20480); // the clock line lies past 100 bytes
        // The largest capacity tried below is 100, so a shorter text would fit and the cut would
        // go untested.
        ASSERT_GT(whole.size(), 100u);
        for (size_t capacity : {size_t(1), size_t(2), size_t(17), size_t(100)}) {
            // The 32 extra bytes hold a marker, so a builder that runs a little over changes a
            // marker byte and not foreign memory.
            std::vector<char> buffer(capacity + 32, '\x7f');
            int n = c.build(buffer.data(), capacity);
            // These two are ASSERTs because n is used as an index right after.
            ASSERT_GE(n, 0);
            ASSERT_LT(size_t(n), capacity) << "capacity " << capacity;
            EXPECT_EQ(buffer[size_t(n)], '\0');
            // With capacity 17 the builder must return 16, put the NUL at index 16 and match the
            // first 16 characters of the whole text. With capacity 1 only the NUL fits and n is 0.
            EXPECT_EQ(size_t(n), capacity - 1) << "filled up to the capacity";
            EXPECT_EQ(std::string(buffer.data(), size_t(n)), whole.substr(0, size_t(n)));
            for (size_t k = capacity; k < buffer.size(); ++k)
                ASSERT_EQ(buffer[k], '\x7f') << "capacity " << capacity << " wrote at " << k;
        }
        char untouched = '\x7f';
        // Capacity 0 leaves no room even for the NUL, so the single byte must keep its marker.
        EXPECT_EQ(c.build(&untouched, 0), 0);
        EXPECT_EQ(untouched, '\x7f');
    }
}

} // namespace
