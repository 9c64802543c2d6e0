// The mail block of the status pages and the state texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/mail.h"
#include "params/params.h"
#include "ui/ui.h"

namespace {

// Renders a mail context as the text and HTML blocks of a status page, and checks the names of
// mail states and the rule for raising a state. SetUp saves the global parameters, loads the UI
// texts and initialises the context. A test then sets nf_pop3 and context fields and lets page()
// format them. TearDown puts the parameters back.
class MailPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_params;
        language_init();
        mail_context_init(&ctx_);
    }
    void TearDown() override { g_params = saved_; }
    std::string page(int mode, size_t capacity = 4096) {
        std::string buffer(capacity, '\0');
        int n = mail_status_page(&ctx_, buffer.data(), capacity, mode);
        // The returned count leaves out the terminator, so it stays below the capacity even when
        // the page was cut.
        EXPECT_LT(static_cast<size_t>(n), capacity);
        return buffer.substr(0, static_cast<size_t>(n));
    }
    ParamRecord saved_;
    MailContext ctx_;
};

TEST_F(MailPageTest, StateTexts) {
    EXPECT_STREQ(mail_state_text(&ctx_, 0, 0), "No error");
    EXPECT_STREQ(mail_state_text(&ctx_, 21, 1), "RCPT command failed");
    EXPECT_STREQ(mail_state_text(&ctx_, 27, 0), "USER command failed");
    EXPECT_STREQ(mail_state_text(&ctx_, 28, 0), "Unknown");
    EXPECT_STREQ(mail_state_text(&ctx_, -1, 0), "Unknown");
}

TEST_F(MailPageTest, TextBlockNotActiveAndActive) {
    g_params.nf_pop3 = 0;
    EXPECT_EQ(page(0), "Mail\n  not active\n\n");
    g_params.nf_pop3 = 1;
    ctx_.smtp_error = MAIL_ERR_RCPT;
    ctx_.mails_sent = 3;
    std::string text = page(0);
    // rfind with position 0 matches at the very start or not at all, so this tests how the page
    // begins.
    EXPECT_EQ(text.rfind("Mail\n  MAIL state               :     init\n", 0), 0u) << text;
    EXPECT_NE(text.find("  Replies sent             :     3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  SMTP last error          :     RCPT command failed\n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(page(MAIL_PAGE_NONE), "");
}

TEST_F(MailPageTest, HtmlBlockAndCut) {
    // With this switch off the text page says just "not active", while the HTML page still lists
    // its rows.
    g_params.nf_pop3 = 0;
    strcpy(ctx_.smtp_tls_info, "TLSv1.3 TLS_AES_256_GCM_SHA384");
    std::string html = page(MAIL_PAGE_HTML);
    EXPECT_NE(html.find("<TR><TD>Mails sent<TD>0</TR>\n"), std::string::npos) << html;
    EXPECT_NE(html.find("TLSv1.3 TLS_AES_256_GCM_SHA384"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 4), "<HR>");
    // 40 bytes hold 39 characters and the terminator: the page is cut to fit.
    EXPECT_EQ(page(MAIL_PAGE_HTML, 40).size(), 39u);
}

TEST_F(MailPageTest, StatesOnlyRise) {
    int32_t state = MAIL_INIT;
    mail_state_at_least(&state, MAIL_TCP_CONNECTED);
    // MAIL_DNS_DONE ranks below the state already reached, so this call changes nothing.
    mail_state_at_least(&state, MAIL_DNS_DONE);
    EXPECT_EQ(state, MAIL_TCP_CONNECTED);
}

} // namespace
