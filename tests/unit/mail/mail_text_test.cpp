// SMTP reply lines, header cleaning and base64 of the mail sender.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/mail_text.h"

namespace {

// Feeds reply lines, header values and short byte strings to the mail text helpers and compares
// the results with fixed answers. The helpers that write text get a local buffer, and both the
// returned length and the terminated text are checked.
TEST(MailText, ReplyCodesAndLastLines) {
    struct Case {
        const char* line;
        int code;
        bool last;
    };
    // A code is three digits followed by a blank, "-" or the end, so "2500 x" has none. Of these
    // lines just the one with "-" is not the last; lines without a code count as last.
    const Case cases[] = {
        {"250 OK", 250, true},
        {"250-SIZE 33554432", 250, false},
        {"220", 220, true},
        {"354 End data with <CR><LF>.<CR><LF>", 354, true},
        {"25", -1, true},
        {"abc def", -1, true},
        {"2500 x", -1, true},
        {"", -1, true},
        {"334 VXNlcm5hbWU6", 334, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smtp_reply_code(c.line, strlen(c.line)), c.code) << c.line;
        EXPECT_EQ(smtp_reply_last(c.line, strlen(c.line)), c.last) << c.line;
    }
}

TEST(MailText, HeaderCleanDropsControlsAndCuts) {
    char out[8];
    // The literal is split because "\x7fd" would be read as one longer hex escape.
    EXPECT_EQ(mail_header_clean("a\r\nb\tc\x7f"
                                "d",
                                out, sizeof out),
              4u);
    EXPECT_STREQ(out, "abcd");
    // The 8 bytes take 7 characters and the terminator. The result is the length written, not the
    // 10 characters offered.
    EXPECT_EQ(mail_header_clean("0123456789", out, sizeof out), 7u);
    EXPECT_STREQ(out, "0123456");
    EXPECT_EQ(mail_header_clean(nullptr, out, sizeof out), 0u);
}

TEST(MailText, Base64) {
    char out[64];
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},        {"d", "ZA=="},          {"de", "ZGU="},
                 {"dev", "ZGV2"}, {"secret", "c2VjcmV0"}, {"Username:", "VXNlcm5hbWU6"}};
    for (const auto& c : cases) {
        size_t n = mail_base64(reinterpret_cast<const uint8_t*>(c.in), strlen(c.in), out, 0);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(n, strlen(c.out));
        // The size has to cover the terminator as well: "d" gives 4 characters and needs at least
        // 5 bytes.
        EXPECT_LE(n + 1, mail_base64_size(strlen(c.in), 0));
    }
}

} // namespace
