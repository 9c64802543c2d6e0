// The mails of the alerts and counters that a printer reports itself: who gets one, subject and
// body as laid out, texts from the printer only as single lines.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "mail/printer_alert_mail.h"
#include "params/params.h"
#include "printer_mail_fixture.h"
#include "printing/ports/ports_internal.h"
#include "printing/ports/printer_alerts.h"

namespace {

// Composes the mails for alerts and counters that a printer reports, and checks which recipient
// gets one and what it says. The fixture makes one printer active on port 0 with recipient 1
// switched on and recipient 2 off, and tests change the alert lists and switches. mails() asks the
// composer for recipient 1 and then 2, and collects a Mail for each that gets one. The wanted
// functions are tested separately, since they ignore the mail switches. Alert owns the strings
// that its report points to.
struct Mail {
    std::string to, subject, body;
};

// The body lines that hold the time: "label:<blanks>2026-...".
std::string without_time(const std::string& body) {
    // The time differs from run to run. The label and its blanks are kept through $1, so the
    // column layout is still compared, and the match ends at the line's "\r".
    return std::regex_replace(body, std::regex("(Date and time: +)[^\\r]*\\r\\n"), "$1<time>\r\n");
}

// An alert of port 0 as the printer-side channel reports it, with the texts of the present
// alerts by code.
struct Alert {
    PrinterAlertReport report;
    std::map<int, std::string> texts; // keeps the texts the report points at
    std::string text, subject;

    // The strings are moved into the members first and the report's pointers are taken from those.
    // Pointers into the parameters would dangle once the constructor returns.
    Alert(int code, bool present, std::string description,
          std::map<int, std::string> present_alerts, std::string own_subject = "")
        : texts(std::move(present_alerts)), text(std::move(description)),
          subject(std::move(own_subject)) {
        report.code = code;
        report.present = present;
        report.text = text.c_str();
        report.subject = subject.c_str();
        // The reference matters: with a copy of the pair, c_str() would point into a string that
        // dies at the end of the pass.
        for (auto& [c, t] : texts)
            report.present_texts[c] = t.c_str();
    }
    Alert(const Alert&) = delete; // the report points into this record
};

class PrinterAlertMailTest : public PrinterMailTest {
  protected:
    void SetUp() override {
        PrinterMailTest::SetUp();
        pio_construct(&printer_, 0, 0, "zelo");
        strcpy(printer_.model, "ZX 100");
        strcpy(printer_.manufacturer, "Halvern");
        // The reports carry no model or manufacturer. The mails take both from the printer that is
        // active on the port.
        port_set_active(0, &printer_);
        g_params.nf_mail_addr1 = const_cast<char*>("ops@example.org");
        g_params.nf_mail_pr1 = 1;
        g_params.nf_mail_addr2 = const_cast<char*>("other@example.org");
        // Recipient 2 starts switched off, so a test that expects a mail for it has to switch it
        // on.
        g_params.nf_mail_pr2 = 0;
        g_params.nf[0].mail_list1 = const_cast<char*>("");
        g_params.nf[0].mail_list2 = const_cast<char*>("");
    }
    void TearDown() override {
        // The port is pointed at the placeholder before the printer is destroyed, so the table
        // does not keep a destroyed printer in between.
        port_set_active(0, port_placeholder());
        pio_destroy(&printer_);
        port_tables_init();
        PrinterMailTest::TearDown();
    }

    // The mails each recipient would get, in recipient order.
    template <typename Compose> static std::vector<Mail> mails(Compose compose) {
        std::vector<Mail> out;
        for (int k = 1; k <= 2; ++k) {
            char block[2048];
            const char* body = nullptr;
            size_t length = 0;
            // False means that recipient k gets no mail, so the result may hold none, one or two
            // entries.
            if (!compose(k, block, sizeof block, &body, &length)) continue;
            // The block starts with the subject as a terminated string, and the body is given by
            // pointer and length. Both are copied here because the block lasts for just one pass.
            out.push_back({k == 1 ? g_params.nf_mail_addr1 : g_params.nf_mail_addr2, block,
                           std::string(body, length)});
        }
        return out;
    }
    // The result holds copies, so a temporary Alert may be passed: it lives until the end of the
    // calling expression.
    static std::vector<Mail> mails(const Alert& alert) {
        return mails([&](int k, char* block, size_t size, const char** body, size_t* length) {
            return printer_alert_mail_compose(alert.report, k, block, size, body, length);
        });
    }
    static std::vector<Mail> mails(const PrinterCounterReport& counter) {
        return mails([&](int k, char* block, size_t size, const char** body, size_t* length) {
            return printer_counter_mail_compose(counter, k, block, size, body, length);
        });
    }

    PeripheralIO printer_;
};

TEST_F(PrinterAlertMailTest, AlertMailAsLaidOut) {
    g_params.nf[0].mail_list1 = const_cast<char*>("5,9,12");
    g_params.nf_mail_pr2 = 1;
    g_params.nf[0].mail_list2 = const_cast<char*>("9");
    std::vector<Mail> g_mails = mails(Alert(9, true, "Toner low", {{9, "Toner low"}}));
    ASSERT_EQ(g_mails.size(), 2u); // alert 9 for both
    // The line end must not open a new line in the subject or the body. It is dropped, which
    // leaves "Paper jamBcc: x@y".
    const std::string jam = "Paper jam\r\nBcc: x@y";
    // The subject names both present alerts, 5 and 9, in the order of their codes, while the
    // status line in the body shows the reported alert 5.
    g_mails = mails(Alert(5, true, jam, {{5, jam}, {9, "Toner low"}}));
    ASSERT_EQ(g_mails.size(), 1u); // recipient 2 does not list alert 5
    EXPECT_EQ(g_mails[0].to, "ops@example.org");
    EXPECT_EQ(g_mails[0].subject, "ZX 100, Printer Port: Paper jamBcc: x@y, Toner low");
    EXPECT_EQ(without_time(g_mails[0].body), "\r\n"
                                             "Printer model:            ZX 100\r\n"
                                             "Manufacturer:             Halvern\r\n"
                                             "Date and time:            <time>\r\n"
                                             "Status:\r\n"
                                             "  (X) Paper jamBcc: x@y\r\n");
    // The second text, when the printer sets it, is the whole subject; a cleared alert.
    g_mails = mails(Alert(5, false, jam, {{9, "Toner low"}}, "Tray 2\nclosed"));
    ASSERT_EQ(g_mails.size(), 1u);
    EXPECT_EQ(g_mails[0].subject, "Tray 2closed");
    EXPECT_NE(g_mails[0].body.find("  ( ) Paper jamBcc: x@y\r\n"), std::string::npos);
}

TEST_F(PrinterAlertMailTest, AlertSubjectWithoutModelOrAlertsSaysOk) {
    g_params.nf[0].mail_list1 = const_cast<char*>("5");
    printer_.model[0] = '\0';
    Alert cleared(5, false, "Paper jam", {});
    std::vector<Mail> g_mails = mails(cleared);
    ASSERT_EQ(g_mails.size(), 1u);
    // Without a model the leading "model, " part is left out, and with no alert present the list
    // of alerts becomes "OK".
    EXPECT_EQ(g_mails[0].subject, "Printer Port: OK");
    EXPECT_NE(g_mails[0].body.find("  ( ) Paper jam\r\n"), std::string::npos);
    // Mail off: nothing.
    g_params.nf_mail_pr1 = 0;
    // Alert 5 is still in the recipient's list, so it is the switch alone that stops the mail.
    EXPECT_TRUE(mails(cleared).empty());
}

TEST_F(PrinterAlertMailTest, CounterMailAsLaidOut) {
    // mAccPCnt1 switches the counter mail on and mAccPCntIdx1 picks the counter by its index, here
    // 2.
    g_params.nf[0].mAccPCnt1 = 1;
    g_params.nf[0].mAccPCntIdx1 = 2;
    PrinterCounterReport counter;
    counter.index = 2;
    counter.value = 4711;
    // The "\r" is dropped as in alert texts. The name then serves as the label in the body and is
    // padded like the others, so its value starts after 26 characters.
    counter.name = "Total\rpages";
    counter.unit = "sheets";
    std::vector<Mail> g_mails = mails(counter);
    ASSERT_EQ(g_mails.size(), 1u);
    EXPECT_EQ(g_mails[0].subject, "ZX 100, Totalpages: 4711 sheets");
    EXPECT_EQ(without_time(g_mails[0].body), "\r\n"
                                             "Printer model:            ZX 100\r\n"
                                             "Manufacturer:             Halvern\r\n"
                                             "Date and time:            <time>\r\n"
                                             "Totalpages:               4711 sheets\r\n");
    // Another counter: no mail.
    PrinterCounterReport other;
    other.index = 1;
    other.value = 5;
    EXPECT_TRUE(mails(other).empty());
}

TEST_F(PrinterAlertMailTest, WantedAreTheListedAlertsAndTheFollowedCounters) {
    g_params.nf_mail_pr1 = 0; // the printer reports them whatever the switches
    g_params.nf[0].mail_list1 = const_cast<char*>("5");
    // The two lists are joined: alert 5 is wanted through recipient 1, and alerts 9 and 12 through
    // recipient 2.
    g_params.nf[0].mail_list2 = const_cast<char*>("9,12");
    g_params.nf[0].mAccPCnt2 = 1;
    g_params.nf[0].mAccPCntIdx2 = 3;
    for (int code : {5, 9, 12})
        EXPECT_TRUE(printer_alert_mail_wanted(0, code)) << code;
    EXPECT_FALSE(printer_alert_mail_wanted(0, 7));
    // A port number outside the range gives false, even for code 5, which port 0 lists.
    EXPECT_FALSE(printer_alert_mail_wanted(PORT_COUNT, 5));
    EXPECT_TRUE(printer_counter_mail_wanted(0, 3));
    EXPECT_FALSE(printer_counter_mail_wanted(0, 2));
    // The index still says 3, but unlike the general mail switches this one decides whether the
    // counter is wanted.
    g_params.nf[0].mAccPCnt2 = 0;
    EXPECT_FALSE(printer_counter_mail_wanted(0, 3));
}

} // namespace
