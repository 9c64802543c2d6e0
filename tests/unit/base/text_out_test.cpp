// The bounded text writer: cutting at the capacity, CR LF line ends and whole pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text_out.h"

namespace {

// Writes the same pieces through every operation of the writer.
void write_pieces(TextOut& out) {
    out.text("a\n");
    out.put("%s=%d\n", "b", 12);
    out.text_n("c\nxyz", 2);
    out.repeat('\n', 2);
    out.fill(64, [](char* end, size_t room) { snprintf(end, room, "d\ne"); });
}

TEST(TextOut, CrLfModeWidensEveryLineEnd) {
    char buffer[64];
    TextOut out(buffer, sizeof buffer);
    out.crlf = true;
    write_pieces(out);
    EXPECT_STREQ(buffer, "a\r\nb=12\r\nc\r\n\r\n\r\nd\r\ne");
    EXPECT_EQ(out.length, strlen(buffer));
}

// Every capacity gives a NUL-terminated prefix of the whole text, nothing past the capacity.
TEST(TextOut, CutsAtTheCapacityInBothModes) {
    for (bool crlf : {false, true}) {
        char whole_buffer[64];
        TextOut whole(whole_buffer, sizeof whole_buffer);
        whole.crlf = crlf;
        write_pieces(whole);
        const std::string expected(whole_buffer, whole.length);
        for (size_t capacity = 1; capacity <= expected.size() + 1; ++capacity) {
            char buffer[80];
            memset(buffer, 'z', sizeof buffer);
            TextOut out(buffer, capacity);
            out.crlf = crlf;
            write_pieces(out);
            ASSERT_LT(out.length, capacity);
            EXPECT_EQ(buffer[out.length], '\0');
            EXPECT_EQ(std::string(buffer, out.length), expected.substr(0, out.length))
                << "capacity " << capacity << " crlf " << crlf;
            EXPECT_EQ(out.length, std::min(expected.size(), capacity - 1));
            for (size_t k = capacity; k < sizeof buffer; ++k)
                ASSERT_EQ(buffer[k], 'z') << "capacity " << capacity << " crlf " << crlf;
        }
    }
}

TEST(TextOut, WholePiecesKeepTheReserve) {
    char buffer[16];
    TextOut out(buffer, sizeof buffer);
    EXPECT_TRUE(out.put_whole(4, "%s", "0123456789")); // 10 + 4 reserved + NUL fit 16
    EXPECT_FALSE(out.put_whole(4, "%s", "xy"));        // would eat into the reserve
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_TRUE(out.put_whole(0, "%s", "abcde"));
    EXPECT_FALSE(out.put_whole(0, "%s", "f"));
    EXPECT_STREQ(buffer, "0123456789abcde");
    EXPECT_EQ(out.length, 15u);
}

TEST(TextOut, ZeroCapacityWritesNothing) {
    char untouched = 'z';
    TextOut out(&untouched, 0);
    out.crlf = true;
    write_pieces(out);
    EXPECT_FALSE(out.put_whole(0, "%s", "a"));
    EXPECT_EQ(out.length, 0u);
    EXPECT_EQ(untouched, 'z');
}

} // namespace
