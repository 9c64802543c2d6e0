// Port claims, queue names and escape-coded texts.
#include <string>

#include "lp_fixture.h"

namespace {

class PortClaimTest : public LpTest {};

TEST_F(PortClaimTest, RefusalsAndTheTestBits) {
    g_params.lp[2].prt_port = 1;
    g_params.lp[3].prt_port = 5; // beyond the product's two printer ports
    EXPECT_EQ(port_open(8, 0, 1), -1);
    EXPECT_EQ(port_open(-1, 0, 1), -1);
    EXPECT_EQ(port_open(3, 0, 1), -1);
    EXPECT_EQ(port_open(2, OPEN_PHYSICAL, 1), -1); // printer port 2 does not exist

    // The result is the logical number asked for, 2, while the claim is kept per printer port,
    // here 1.
    EXPECT_EQ(port_open(2, OPEN_TEST, 1), 2);
    EXPECT_EQ(port_claim(1)->owner, CLAIM_FREE) << "a test claims nothing";
    EXPECT_EQ(port_open(2, OPEN_BIDIRECTIONAL | 0x8, 9), 2);
    EXPECT_EQ(port_claim(1)->mode, OPEN_BIDIRECTIONAL | 0x8u);
    EXPECT_EQ(port_claim(1)->job_id, 9);
    EXPECT_EQ(port_claim(1)->printer, 2u);
    // One open after two successful calls: the test call did not open the port.
    EXPECT_EQ(port_[1].opens, 1);
    EXPECT_EQ(port_idle(2), 0);
    EXPECT_EQ(port_idle(0), 1);

    EXPECT_EQ(port_open(2, 0, 1), -1) << "owned";
    EXPECT_EQ(port_open(2, OPEN_TEST, 1), -1) << "owned";
    // An error query ignores the owner, so it can be made while a job holds the port.
    EXPECT_EQ(port_open(2, OPEN_ERRORS, 1), 2) << "only critical errors count";
    port_[1].status = 0x100; // engine error: in the critical mask c301
    EXPECT_EQ(port_open(2, OPEN_ERRORS, 1), -1);
    port_[1].status = 0x4; // toner low is not critical
    EXPECT_EQ(port_open(2, OPEN_ERRORS, 1), 2);

    port_close(2, 0);
    EXPECT_EQ(port_claim(1)->owner, CLAIM_FREE);
    EXPECT_EQ(port_claim(1)->mode, 0u);
    EXPECT_EQ(port_[1].closes, 1);
    port_close(2, 0); // a free claim: nothing happens
    EXPECT_EQ(port_[1].closes, 1);
    port_[1].status = 0x1; // paper jam
    // The claim is free by now, so the refusal comes from the status word: an ordinary open checks
    // critical errors too.
    EXPECT_EQ(port_open(2, 0, 1), -1);
}

TEST_F(PortClaimTest, WrappingSwitchesOnlyForTheSettingsThatNeedIt) {
    struct Case {
        const char* name;
        void (*set)(LpParams&);
        uint8_t page_flags;
        bool wrapping;
    };
    // A job end alone does not switch wrapping on, a replacement without a search has nothing to
    // act on, and an empty job start counts as none.
    const Case cases[] = {
        {"nothing", [](LpParams&) {}, 0, false},
        {"job end only", [](LpParams& lp) { lp.job_end = const_cast<char*>("x"); }, 0, false},
        {"replace only", [](LpParams& lp) { lp.replace = const_cast<char*>("x"); }, 0, false},
        {"empty job start", [](LpParams& lp) { lp.job_start = const_cast<char*>(""); }, 0, false},
        {"job start", [](LpParams& lp) { lp.job_start = const_cast<char*>("x"); }, 0, true},
        {"search", [](LpParams& lp) { lp.search = const_cast<char*>("x"); }, 0, true},
        {"crlf", [](LpParams& lp) { lp.crlf = 1; }, 0, true},
        {"hexdump", [](LpParams& lp) { lp.hexdump = 1; }, 0, true},
        {"ascii_ps", [](LpParams& lp) { lp.ascii_ps = 1; }, 0, true},
        {"banner alone", [](LpParams& lp) { lp.banner = 1; }, 0, false},
        {"status-page flag", [](LpParams&) {}, LP_PAGE_EPL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LpParams saved = g_params.lp[0];
        c.set(g_params.lp[0]);
        lp_set_page_flags(0, c.page_flags);
        ASSERT_EQ(port_open(0, 0, 1), 0);
        EXPECT_EQ(port_claim(0)->wrapping, c.wrapping ? 1 : 0);
        // 800 is the first PostScript line. EPL rows lie 24 apart, at 24, 48 and so on, and the
        // claim starts out with the second.
        EXPECT_EQ(port_claim(0)->line_position, c.page_flags == LP_PAGE_EPL ? 48 : 800);
        EXPECT_EQ(port_claim(0)->label_row, 370);
        port_close(0, 0);
        g_params.lp[0] = saved;
        lp_set_page_flags(0, 0);
    }
}

TEST_F(PortClaimTest, ClaimInATaskNamesTheTaskAsOwner) {
    // The task body is a lambda without captures, so it hands its results out through statics. The
    // -5 set below is no task id and would show that the body never ran.
    static int seen_owner;
    static int opened;
    seen_owner = -5;
    auto body = [](intptr_t, intptr_t) {
        opened = port_open(0, 0, 4);
        seen_owner = port_claim(0)->owner;
        port_close(0, 0);
    };
    int id = task_create(body, 2048, 0, 0, "claimer");
    ASSERT_GE(id, 0);
    // The bound ends the wait if the task keeps yielding without finishing.
    for (int k = 0; k < 100 && task_ready_count() > 0; ++k)
        task_schedule();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(seen_owner, id);
    EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
}

TEST_F(PortClaimTest, ClaimsAreThePortsClaimProvider) {
    ASSERT_EQ(port_open(0, 0x8, 1), 0);
    const PortClaimProvider* claims = port_claim_with(&PortClaimProvider::mode);
    ASSERT_NE(claims, nullptr);
    EXPECT_EQ(claims->mode(0), 0x8u);
    EXPECT_EQ(port_claim_owner(0), -1) << "claimed outside a task: nobody to signal";
    port_claim(0)->reported_status = 0x80;
    // The port's control call now fails, so the status has to come from the word stored in the
    // claim.
    port_[0].refuse_status = true;
    EXPECT_EQ(port_status_word(0), 0x80) << "a silent port reports the last word seen";
    port_close(0, 0);
}

TEST_F(PortClaimTest, QueueNames) {
    struct Case {
        const char* name;
        uint32_t ports;
        uint8_t redirect;
        int expect;
    };
    // lp1..lp8 on ports 0,0,1,1,3,3,0,0.
    const uint8_t bound[8] = {0, 0, 1, 1, 3, 3, 0, 0};
    // An lp name picks by number: lp8 gives index 7 although lp1 is on the same port. LPT and COM
    // names lead to the first logical printer on a port: LPT2 means port 1 and gives index 2, COM1
    // means port 3 and gives index 4. Where a name like LPT3 finds no printer, redirect turns the
    // -1 into the first logical printer on port 0.
    const Case cases[] = {
        {"lp1", 2, 0, 0},   {"lp8", 2, 0, 7},    {"lp9", 2, 0, -1},  {"lp0", 2, 0, -1},
        {"lp10", 2, 0, -1}, {"LPT1", 4, 0, 0},   {"LPT2", 4, 0, 2},  {"COM1", 4, 0, 4},
        {"LPT3", 4, 0, -1}, {"LPT3", 4, 1, 0},   {"LPT4", 4, 0, -1}, {"LPT4", 4, 1, 0},
        {"LPT2", 1, 0, -1}, {"LPT2", 1, 1, 0},   {"COM2", 4, 0, -1}, {"raw", 1, 1, 0},
        {"raw", 4, 0, -1},  {"LPT21", 4, 0, -1}, {"", 2, 0, -1},
    };
    for (int k = 0; k < 8; ++k)
        g_params.lp[k].prt_port = bound[k];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ports " + std::to_string(c.ports) + " redirect " +
                     std::to_string(c.redirect));
        g_product.printer_ports = c.ports;
        g_params.lp_redirect = c.redirect;
        EXPECT_EQ(port_index_by_name(c.name), c.expect);
    }
    // Redirect with several ports: the first logical printer bound to port 0.
    g_product.printer_ports = 4;
    g_params.lp_redirect = 1;
    g_params.lp[0].prt_port = 2;
    g_params.lp[1].prt_port = 2;
    // lp1 and lp2 have just moved to port 2, so the first one left on port 0 is lp7, index 6. A
    // null name is refused even with redirect on.
    EXPECT_EQ(port_index_by_name("queue"), 6);
    EXPECT_EQ(port_index_by_name(nullptr), -1);
}

TEST(DecodeEscapes, Table) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // A backslash and three decimal digits make one byte; other text is copied. In the last row
    // the first backslash is followed by another, so it stands for itself, and the second takes
    // 065, which is A.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\\027E", "\x1b"
                   "E"},
        {"\\013\\010", "\r\n"},
        {"a\\000b", std::string("a\0b", 3)},
        {"\\255", "\xff"},
        {"\\12", "\\12"}, // too short at the end: stands for itself
        {"\\", "\\"},
        {"\\x41", "\\x41"}, // not digits
        {"\\\\065", "\\A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[64];
        size_t n = decode_escapes(out, c.text, sizeof out);
        // The string is built from the returned count because a decoded \000 may lie inside the
        // bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
    }
    // Three bytes fill the buffer completely, so the result is a counted run with no room for a
    // terminator.
    uint8_t small[3];
    EXPECT_EQ(decode_escapes(small, "abcdef", sizeof small), 3u) << "never past the capacity";
}

} // namespace
