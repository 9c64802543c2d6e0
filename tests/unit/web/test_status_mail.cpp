// The mail and Bonjour pages show what the mail part and the mDNS responder give through the
// status blocks; the mail poll action reaches the mail task's listener.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame_fixture.h"
#include "pages/status_blocks.h"
#include "web/page_table.h"
#include "web/status_pages.h"

namespace {

// Calls the page generators directly on the fixture's connection, with status blocks registered by
// the test itself. The blocks are cleared after each test, as one left behind would break the test
// that expects no mail part.
class StatusMailTest : public FrameTest {
  protected:
    void TearDown() override {
        status_blocks_clear();
        FrameTest::TearDown();
    }
    std::string page(int (*generator)(HttpConnection&)) {
        return std::string(c.output, size_t(generator(c)));
    }
};

// The refusal with -1 makes the page ask for the text form instead; the angle brackets in it show
// whether that text gets escaped.
int text_only(char* buffer, size_t capacity, int mode) {
    if (mode == STATUS_BLOCK_HTML) return -1; // a block without an HTML form
    return snprintf(buffer, capacity, "Mail\n  MAIL state : <idle>\n");
}

// Gives a different text for each form, so the page shows which one it asked for.
int with_html(char* buffer, size_t capacity, int mode) {
    return snprintf(buffer, capacity,
                    mode == STATUS_BLOCK_HTML ? "<TABLE>mail rows</TABLE>" : "text form");
}

TEST_F(StatusMailTest, WithoutMailPartTheBlockIsNotActive) {
    c.page_id = PAGE_STATUS_MAIL;
    std::string p = page(status_mail_page);
    EXPECT_NE(p.find("<BR>\nNot active<HR>"), std::string::npos);
}

TEST_F(StatusMailTest, HtmlFormIsShownAsGiven) {
    // Registered by address, so it must outlive the registration, which lasts until TearDown().
    static StatusBlock block;
    block.kind = STATUS_BLOCK_MAIL;
    block.build = with_html;
    ASSERT_TRUE(status_block_add(&block));
    c.page_id = PAGE_STATUS_MAIL;
    std::string p = page(status_mail_page);
    EXPECT_NE(p.find("<TABLE>mail rows</TABLE>"), std::string::npos);
    EXPECT_EQ(p.find("text form"), std::string::npos);
}

TEST_F(StatusMailTest, TextFormIsShownEscaped) {
    static StatusBlock block;
    block.kind = STATUS_BLOCK_MAIL;
    block.build = text_only;
    ASSERT_TRUE(status_block_add(&block));
    c.page_id = PAGE_STATUS_MAIL;
    std::string p = page(status_mail_page);
    EXPECT_NE(p.find("<pre>Mail\n  MAIL state : &lt;idle&gt;\n</pre>"), std::string::npos);
}

TEST_F(StatusMailTest, BonjourNotActiveWithoutResponder) {
    // Bonjour is switched on, so "Not active" can only come from the absent responder and not from
    // the setting.
    g_params.bonjour = 1;
    c.page_id = PAGE_STATUS_BONJOUR;
    std::string p = page(status_bonjour_page);
    EXPECT_NE(p.find("<HR> Not active<HR>"), std::string::npos);
}

// The listener's lambda captures nothing, so its count has to live outside the test.
int g_polls = 0;

TEST_F(StatusMailTest, Pop3NowAsksTheMailTaskToPoll) {
    static Listener mail_task;
    mail_task.notify = [](intptr_t) { ++g_polls; };
    ASSERT_TRUE(event_listen(g_mail_poll_request, &mail_task));
    // Reset after the listener is in place, so only a call made by the page is counted.
    g_polls = 0;
    c.page_id = PAGE_CGI_POP3NOW;
    std::string p = page(cgi_pop3now);
    event_unlisten(&mail_task);
    EXPECT_EQ(g_polls, 1);
    EXPECT_NE(p.find("</body></html>"), std::string::npos);
}

} // namespace
