// The page printing task: status pages by edition and printer, and the service page.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "printer_pages_fixture.h"

namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The service page as the builders make it: every non-empty section in order.
std::string built_service_page() {
    std::string page;
    std::vector<char> section(20480);
    // Sections 0 to 18 are joined in number order, and a length of 0 adds nothing. The result has
    // LF line ends, so callers pass it through with_crlf before they compare it with what the port
    // received.
    for (int n = 0; n < 19; ++n) {
        int length = page_text(section.data(), section.size(), n);
        if (length > 0) page.append(section.data(), size_t(length));
    }
    return page;
}

// Logical printer -1 leaves the choice to the task. With port 1 disconnected the tests expect such
// a page on port 0, whose device names PCL in its command set.
class PagePrintTaskTest : public PrinterPagesTest {
  protected:
    void SetUp() override {
        PrinterPagesTest::SetUp();
        set_device(0, "MFG:ACME;MDL:X1;CMD:PCL;", "PCL");
        port_[1].connected = 0;
    }
};

struct HalvernCase {
    const char* command_set;
    uint8_t sp_mode;
    // The number of entries is also the number of pages expected. An entry of "" stands for a page
    // without a job header, not for a missing page.
    std::vector<std::string> headers; // the job header of each page, in order
};

TEST_F(PagePrintTaskTest, HalvernLabelPrintersGetThePageInBothLabelLanguages) {
    const std::string datamax = "\x02M1500\r";
    const std::string zpl = "^XA\r\n^JMA\r\n";
    const std::string epl = "N\nA15,24,0,2,1,1,N,\"";
    // Only PLANG_ASCII and PLANG_POSTSCRIPT on a device without ESC/POS give two pages, Datamax
    // first and then ZPL. A device that names ESC/POS, in upper or lower case, gets one plain
    // page, and a fixed label language gets one page in that language.
    const HalvernCase cases[] = {
        {"PCL", PLANG_ASCII, {datamax, zpl}}, {"PCL", PLANG_POSTSCRIPT, {datamax, zpl}},
        {"ZPL,ESC/POS", PLANG_ASCII, {""}},   {"esc/pos", PLANG_ASCII, {""}},
        {"PCL", PLANG_DATAMAX, {datamax}},    {"PCL", PLANG_ZPL, {zpl}},
        {"PCL", PLANG_EPL2, {epl}},
    };
    g_edition.byte[EDITION_HALVERN] = 1;
    // The setting stays as it is while the pages print: other tasks read it meanwhile.
    std::set<int> modes_seen;
    // The hook notes sp_mode at each write to the port, so a change that is undone before the task
    // ends is still seen.
    port_[0].on_write = [&] { modes_seen.insert(g_params.sp_mode); };
    for (const HalvernCase& c : cases) {
        SCOPED_TRACE(std::string(c.command_set) + " sp_mode " + std::to_string(c.sp_mode));
        set_device(0, "MFG:Halvern;", c.command_set);
        g_params.sp_mode = c.sp_mode;
        // Port and set live on from case to case; without the reset the counts and the header
        // position would include earlier pages.
        port_[0].printed.clear();
        port_[0].opens = 0;
        modes_seen.clear();
        std::string out = stdout_of([] { page_print_task(-1, 0); });
        // A set with exactly this one value also shows that at least one write took place.
        EXPECT_EQ(modes_seen, std::set<int>{c.sp_mode});
        // Each page logs this line once and opens the port once, so for {datamax, zpl} both counts
        // must be 2.
        EXPECT_EQ(count_of(out, "statuspage 1073\n"), c.headers.size());
        EXPECT_EQ(size_t(port_[0].opens), c.headers.size());
        const std::string& printed = port_[0].printed;
        EXPECT_EQ(printed.compare(0, c.headers[0].size(), c.headers[0]), 0);
        if (c.headers.size() == 2) {
            EXPECT_NE(printed.find(c.headers[1]), std::string::npos);
        }
        if (c.headers[0].empty()) {
            // The two counts are equal only if each LF has a CR in front of it.
            EXPECT_EQ(count_of(printed, "\n"), count_of(printed, "\r\n")) << "CR LF line ends";
        }
        EXPECT_EQ(g_params.sp_mode, c.sp_mode) << "sp_mode is put back";
        EXPECT_EQ(lp_page_flags(0), 0);
    }
}

TEST_F(PagePrintTaskTest, OtherEditionsPrintOnePage) {
    std::string out = stdout_of([] { page_print_task(-1, 0); });
    EXPECT_EQ(out, "statuspage 1071\nstatuspage 1073\n");
    EXPECT_EQ(port_[0].opens, 1);
    // The builder gives LF line ends and the port receives CR LF, so the expected text is
    // converted first. The clock line is taken out on both sides, so the time at which each text
    // was built does not matter.
    EXPECT_EQ(without_clock_line(port_[0].printed),
              without_clock_line(with_crlf(built_status_page(PLANG_ASCII))));
}

TEST_F(PagePrintTaskTest, PageTypeOnePrintsTheServicePage) {
    g_edition.byte[EDITION_HALVERN] = 1; // the service page is printed once in every edition
    std::string out = stdout_of([] { page_print_task(-1, 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(port_[0].opens, 1);
    const std::string expected = built_service_page();
    // If the builders gave nothing, the comparison below could pass with two empty texts.
    ASSERT_NE(expected, "");
    EXPECT_EQ(without_clock_line(port_[0].printed), without_clock_line(with_crlf(expected)));
    // After the page the port must be free for the next job, and the line end setting must be back
    // at its old value.
    EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
    EXPECT_EQ(g_params.lp[0].crlf, 0);
}

TEST_F(PagePrintTaskTest, ServicePageOnAGivenPort) {
    port_[1].connected = 1;
    g_params.lp[1].prt_port = 1;
    // The hex dump is on before the page starts. The page must still arrive as readable text, and
    // the setting must be on again afterwards.
    g_params.lp[1].hexdump = 1;
    stdout_of([] { page_print_task(1, 1); });
    EXPECT_EQ(port_[0].printed, "");
    EXPECT_NE(port_[1].printed.find("Service Page"), std::string::npos);
    EXPECT_EQ(g_params.lp[1].hexdump, 1);
}

// Parameters set on the page's logical printer while the page prints stay as set: the page
// puts back only the settings it changed itself, and none that were set meanwhile.
TEST_F(PagePrintTaskTest, ParametersSetWhileThePagePrintsStaySet) {
    std::filesystem::create_directories(path("/etc"));
    write_file("/etc/params.dat", std::string(PARAMS_FILE_SIZE, '\xff'));
    ASSERT_EQ(params_set("lp1_job_start", "before"), 0);
    ASSERT_EQ(params_set("lp1_banner", "on"), 0);
    // The callback plays another task that sets parameters in the middle of the page. It covers a
    // text the page leaves alone, a text that was unset, and hexdump, which the page also changes
    // for itself.
    page_answers().while_printing = [] {
        EXPECT_EQ(g_params.lp[0].banner, 0) << "no banner for the page";
        EXPECT_EQ(params_set("lp1_job_start", "during"), 0); // frees the old text
        EXPECT_EQ(params_set("lp1_hexdump", "on"), 0);       // a setting the page changed too
        EXPECT_EQ(params_set("lp1_search", "x"), 0);
    };
    stdout_of([] { page_print_task(-1, 0); });
    ASSERT_TRUE(page_answers().seen);
    ASSERT_NE(g_params.lp[0].job_start, nullptr);
    EXPECT_STREQ(g_params.lp[0].job_start, "during");
    ASSERT_NE(g_params.lp[0].search, nullptr);
    EXPECT_STREQ(g_params.lp[0].search, "x");
    // The value was 0 before the page and was set to 1 during it. Putting back the old value
    // blindly would give 0 and lose the later setting.
    EXPECT_EQ(g_params.lp[0].hexdump, 1) << "set while the page printed";
    // Nobody else touched the banner: it was 1, the page made it 0, and so the page has to restore
    // it.
    EXPECT_EQ(g_params.lp[0].banner, 1) << "put back after the page";
    EXPECT_EQ(g_params.lp[0].crlf, 0) << "put back after the page";
    // PagesTest puts the old record back by plain assignment, which would drop the last pointers
    // to these heap texts. They are freed here and set to null so that no stale pointer remains in
    // the record.
    free(g_params.lp[0].job_start);
    free(g_params.lp[0].search);
    g_params.lp[0].job_start = g_params.lp[0].search = nullptr;
}

} // namespace
