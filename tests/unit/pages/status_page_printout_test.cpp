// The status page printed as a job on a printer port.
#include <string>
#include <vector>

#include "printer_pages_fixture.h"

namespace {

// Prints the status page through statuspage() on capturing ports and checks which port received
// it, how the text was wrapped, and that the logical printer's settings change just for the
// duration of the job. The shared page_answers() record copies logical printer 0 when the first
// piece of a job arrives, so a test that prints repeatedly has to clear its seen flag each time.
// The state afterwards is compared with a copy taken before the job.
class StatusPagePrintTest : public PrinterPagesTest {
  protected:
    void SetUp() override {
        PrinterPagesTest::SetUp();
        set_device(0, "MFG:ACME;MDL:X1;CMD:PCL;", "PCL");
        set_device(1, "MFG:ACME;MDL:X2;CMD:PCL;", "PCL");
    }
    // The argument must be a copy made before printing; a reference into g_params.lp would compare
    // the settings with themselves.
    void expect_settings_restored(const LpParams& before, int printer) {
        const LpParams& now = g_params.lp[printer];
        EXPECT_EQ(now.prt_port, before.prt_port);
        EXPECT_EQ(now.hexdump, before.hexdump);
        EXPECT_EQ(now.banner, before.banner);
        EXPECT_EQ(now.crlf, before.crlf);
        EXPECT_EQ(now.ascii_ps, before.ascii_ps);
        EXPECT_EQ(lp_page_flags(printer), 0);
    }
};

TEST_F(StatusPagePrintTest, PrintsThePageOnTheFirstConnectedPort) {
    // With port 0 down, -1 has to move on to port 1, although logical printer 0 is bound to port
    // 0. It is bound to port 1 for the job and must be back on 0 afterwards.
    port_[0].connected = 0;
    std::string out = stdout_of([] { statuspage(-1); });
    EXPECT_EQ(out, "statuspage 1071\nstatuspage 1073\n");
    EXPECT_EQ(port_[0].printed, "");
    ASSERT_NE(port_[1].printed, "");
    EXPECT_EQ(without_clock_line(port_[1].printed),
              without_clock_line(with_crlf(built_status_page(PLANG_ASCII))));
    EXPECT_NE(port_[1].printed.find("Status Page " + std::string(g_product.product_name)),
              std::string::npos);
    EXPECT_EQ(g_params.lp[0].prt_port, 0) << "the logical printer is bound back";
    EXPECT_EQ(port_claim(1)->owner, CLAIM_FREE);
}

TEST_F(StatusPagePrintTest, NoConnectedPortPrintsNothing) {
    port_[0].connected = port_[1].connected = 0;
    // A setting other than 0 makes it visible if the page settings were applied without being put
    // back when no port is found.
    g_params.lp[0].hexdump = 1;
    std::string out = stdout_of([] { statuspage(-1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(port_[0].opens + port_[1].opens, 0);
    EXPECT_EQ(port_[0].printed + port_[1].printed, "");
    EXPECT_EQ(g_params.lp[0].hexdump, 1);
}

TEST_F(StatusPagePrintTest, RefusedClaimPrintsNothingAndRestoresTheSettings) {
    port_[1].connected = 0;
    port_[0].status = PST_PAPER_JAM; // a critical error: the claim is refused
    LpParams& lp = g_params.lp[0];
    // Port 1 is not where the page would go, since it is disconnected, so the restored binding can
    // be told from the temporary one.
    lp.prt_port = 1;
    lp.hexdump = 1;
    lp.banner = 1;
    const LpParams before = lp;
    std::string out = stdout_of([] { statuspage(-1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(port_[0].printed + port_[1].printed, "");
    expect_settings_restored(before, 0);
}

TEST_F(StatusPagePrintTest, PageSettingsHoldOnlyWhileThePagePrints) {
    LpParams& lp = g_params.lp[0];
    lp.hexdump = 1;
    lp.banner = 1;
    const LpParams before = lp;
    stdout_of([] { statuspage(-1); });
    // Without a recorded piece the snapshot would still be zeroed, and the checks for hexdump and
    // banner 0 would pass without proving anything.
    ASSERT_TRUE(page_answers().seen);
    const LpParams& during = page_answers().lp0_at_write;
    EXPECT_EQ(during.hexdump, 0);
    EXPECT_EQ(during.banner, 0);
    EXPECT_EQ(during.crlf, 1);
    EXPECT_EQ(page_answers().flags_at_write, 0);
    EXPECT_NE(port_[0].printed.find("Status Page"), std::string::npos) << "not a hex dump";
    expect_settings_restored(before, 0);
}

// For a printer language: how the job starts, and the page flags, ascii_ps and crlf in force when
// its first piece arrives.
struct WrapCase {
    uint8_t sp_mode;
    std::string starts_with;
    uint8_t flags;
    uint8_t ascii_ps;
    uint8_t crlf;
};

TEST_F(StatusPagePrintTest, WrappingFollowsThePrinterLanguage) {
    // Each language uses one mechanism: crlf for ASCII, ascii_ps for PostScript, a page flag for
    // the others. The ESCPAGE start is written as two literals because the hex escape would
    // otherwise take in the "68e" that follows.
    const WrapCase cases[] = {
        {PLANG_ASCII, "", 0, 0, 1},
        {PLANG_POSTSCRIPT, "%!PS\n/Courier findfont 11 scalefont setfont\n", 0, 1, 0},
        {PLANG_DATAMAX, "\x02M1500\r", LP_PAGE_DATAMAX, 0, 0},
        {PLANG_ZPL, "^XA\r\n^JMA\r\n", LP_PAGE_ZPL, 0, 0},
        {PLANG_ESCPAGE,
         "\x1d"
         "68eps{I@",
         LP_PAGE_EPSON, 0, 0},
        {PLANG_EPL2, "N\nA15,24,0,2,1,1,N,\"", LP_PAGE_EPL, 0, 0},
    };
    const LpParams before = g_params.lp[0];
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(int(c.sp_mode));
        g_params.sp_mode = c.sp_mode;
        port_[0].printed.clear();
        // The hook records the first piece after a reset, so without this line later cases would
        // be checked against the snapshot of the first.
        page_answers().seen = false;
        stdout_of([] { statuspage(-1); });
        ASSERT_TRUE(page_answers().seen);
        EXPECT_EQ(port_[0].printed.compare(0, c.starts_with.size(), c.starts_with), 0);
        EXPECT_EQ(page_answers().flags_at_write, c.flags);
        EXPECT_EQ(page_answers().lp0_at_write.ascii_ps, c.ascii_ps);
        EXPECT_EQ(page_answers().lp0_at_write.crlf, c.crlf);
        expect_settings_restored(before, 0);
    }
}

TEST_F(StatusPagePrintTest, GivenPortUsesItsLogicalPrinter) {
    g_params.lp[1].prt_port = 1;
    std::string out = stdout_of([] { statuspage(1); });
    EXPECT_EQ(out, "statuspage 1071\nstatuspage 1073\n");
    EXPECT_EQ(port_[0].printed, "");
    EXPECT_NE(port_[1].printed.find("Status Page"), std::string::npos);
    // Printing in ASCII turns crlf on for the job, as the test above shows for logical printer 0;
    // here it must not remain on for logical printer 1.
    EXPECT_EQ(g_params.lp[1].crlf, 0);
    EXPECT_EQ(g_params.lp[1].prt_port, 1);
}

struct UiCase {
    const char* language;
    const char* heading;
};

// German and English pages stay in their language; any other gives the English page, and
// the UI language is put back.
TEST_F(StatusPagePrintTest, PageLanguageIsGermanOrEnglish) {
    const UiCase cases[] = {{"en", "Status Page"}, {"de", "Statusseite"}, {"fr", "Status Page"}};
    for (const UiCase& c : cases) {
        SCOPED_TRACE(c.language);
        language_select(c.language);
        port_[0].printed.clear();
        stdout_of([] { statuspage(-1); });
        EXPECT_NE(port_[0].printed.find(c.heading), std::string::npos);
        EXPECT_EQ(port_[0].printed.find("Page d'"), std::string::npos);
        EXPECT_STREQ(language_code(), c.language);
    }
}

} // namespace
