// The printer status mail: who gets a mail for a change, its subject and body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mail/status_mail.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"

namespace {

class StatusMailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_params_ = g_params;
        saved_product_ = g_product;
        language_set_param_getter(nullptr);
        language_init();
        port_tables_init();
        g_product.printer_ports = 1;
        g_params.nf_mail_addr1 = const_cast<char*>("one@example.com");
        g_params.nf_mail_addr2 = const_cast<char*>("two@example.com");
        g_params.nf_mail_pr1 = 1;
        g_params.nf_mail_pr2 = 1;
        g_params.nf[0].mail_mask1 = 0x2;  // paper empty
        g_params.nf[0].mail_mask2 = 0x80; // offline
    }
    void TearDown() override {
        g_params = saved_params_;
        g_product = saved_product_;
    }

    // Subject and body of recipient k's mail, or "none".
    std::string mail(int k, uint16_t last, uint16_t status, std::string* body = nullptr) {
        char block[2048];
        const char* text = nullptr;
        size_t length = 0;
        if (!status_mail_compose(k, 0, last, status, block, sizeof block, &text, &length))
            return "none";
        if (body) body->assign(text, length);
        return block;
    }

    ParamRecord saved_params_;
    ProductParams saved_product_;
};

TEST_F(StatusMailTest, EachRecipientSeesOnlyItsWatchedBits) {
    EXPECT_EQ(mail(1, 0, 0x82), "Printer Port: Paper empty");
    EXPECT_EQ(mail(2, 0, 0x82), "Printer Port: Offline");
}

TEST_F(StatusMailTest, ChangesOutsideTheMaskSendNothing) {
    EXPECT_EQ(mail(1, 0, 0x1), "none");
    EXPECT_EQ(mail(2, 0x2, 0x0), "none");
}

TEST_F(StatusMailTest, BackToZeroEndsInOk) {
    EXPECT_EQ(mail(1, 0x2, 0x0), "Printer Port: OK");
}

TEST_F(StatusMailTest, SwitchOrAddressOffSendsNothing) {
    g_params.nf_mail_pr1 = 0;
    EXPECT_EQ(mail(1, 0, 0x2), "none");
    g_params.nf_mail_pr1 = 1;
    g_params.nf_mail_addr1 = const_cast<char*>("");
    EXPECT_EQ(mail(1, 0, 0x2), "none");
}

TEST_F(StatusMailTest, SeveralPortsNameThePort) {
    g_product.printer_ports = 2;
    std::string body;
    EXPECT_EQ(mail(1, 0, 0x2, &body), "Printer Port 1: Paper empty");
    EXPECT_EQ(body.rfind("Printer port:", 0), 0u) << body;
}

TEST_F(StatusMailTest, BodyLinesAndFlagList) {
    std::string body;
    mail(1, 0, 0x2, &body);
    EXPECT_EQ(body.find("Printer port:"), std::string::npos); // one port: no port line
    EXPECT_NE(body.find("Printer model:            \r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Manufacturer:             \r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Status:\r\n  ( ) Paper jam\r\n  (X) Paper empty\r\n  ( ) Toner low\r\n"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("  ( ) Miscellaneous error\r\n"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
}

} // namespace
