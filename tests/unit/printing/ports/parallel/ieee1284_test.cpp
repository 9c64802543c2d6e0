// The IEEE 1284 rules of the parallel port: mode words, negotiation plans, the device-ID
// reader, the status lines and the status table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "printing/ports/parallel/ieee1284.h"

namespace {

// Scripted reads of the reverse channel: one reply per read, cut to what the read asks for
// (a device read never hands over more than asked).
struct ScriptedReads {
    std::vector<std::string> replies;
    size_t next = 0;
    // Holds the size of each request in call order, the failed ones included, so a test can check
    // what was asked for and not just what came back.
    std::vector<size_t> asked;
};

// Read callback for ieee1284_read_device_id; context carries the ScriptedReads. It returns the
// number of bytes copied, or -1 once the script has run out, so a missing reply looks like a
// failed read.
long scripted_read(void* context, uint8_t* buffer, size_t n) {
    auto* s = static_cast<ScriptedReads*>(context);
    // Logged before the check for an exhausted script: the "no reply" case needs this entry, since
    // its test looks at asked[0].
    s->asked.push_back(n);
    if (s->next >= s->replies.size()) return -1;
    const std::string& r = s->replies[s->next++];
    size_t k = r.size() < n ? r.size() : n;
    memcpy(buffer, r.data(), k);
    return long(k);
}

// The two bytes that open a device ID, high byte first: 602 is 0x025A and gives 0x02, 0x5A. The
// announced length counts these two bytes as well, which is why callers pass the text length plus
// 2.
std::string length_bytes(size_t n) {
    return std::string{char(n >> 8), char(n & 0xFF)};
}

TEST(Ieee1284, ModeCodesGiveTheirPpnegotWords) {
    struct Case {
        int code;
        int word;
    } cases[] = {{1, 0x0004}, {2, 0x0000}, {3, 0x0010}, {4, -1}, {5, 0x0001}, {0, -1}, {6, -1}};
    // Code 2 gives the word 0, which is a valid mode word, so an unknown code has to be told by -1
    // and not by zero.
    for (const Case& c : cases)
        EXPECT_EQ(ieee1284_mode_word(c.code), c.word) << c.code;
    EXPECT_EQ(ieee1284_compat_word(), 0x0100);
    EXPECT_EQ(ieee1284_ecp_address_word(), 0x2010);
}

TEST(Ieee1284, NegotiationPlanFollowsTheStateOfThePort) {
    struct Case {
        bool claimed;
        int32_t mode;
        bool compliant;
        int code;
        // Either a NEGOTIATE_ constant or the mode word to negotiate. Zero is a word here too:
        // code 2 expects 0x0000.
        int plan;
    } cases[] = {
        {false, 0, true, 3, NEGOTIATE_REFUSED}, // not claimed
        {true, 3, true, 3, NEGOTIATE_ALREADY},  // already in ECP: no ioctl
        {true, 2, true, 3, NEGOTIATE_REFUSED},  // nibble active: back to compatibility first
        {true, 1, true, 3, NEGOTIATE_REFUSED},  // device-ID mode active
        {true, 0, false, 1, NEGOTIATE_REFUSED}, // not compliant
        {true, 0, true, 4, NEGOTIATE_REFUSED},  // no such mode
        {true, 0, true, 1, 0x0004},
        {true, 0, true, 2, 0x0000},
        {true, 0, true, 3, 0x0010},
        {true, 0, true, 5, 0x0001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ieee1284_negotiate_plan(c.claimed, c.mode, c.compliant, c.code), c.plan)
            << c.claimed << " " << c.mode << " " << c.compliant << " " << c.code;
}

TEST(Ieee1284, DeviceIdReaderTakesOnlyWholeReplies) {
    const std::string id = "MFG:Acme;MDL:LPT 1;";
    const std::string long_text(600, 'x');
    const std::string too_long(1100, 'y');
    struct Case {
        const char* what;
        std::vector<std::string> replies;
        // Count of characters stored, or -1. An announced length of 5 leaves 3 characters of text,
        // "MFG"; with an embedded NUL the count stops before it, so five bytes read give 2.
        int result;
        std::string stored;
    } cases[] = {
        {"whole reply", {length_bytes(id.size() + 2), id}, int(id.size()), id},
        {"fewer bytes than announced", {length_bytes(id.size() + 12), id}, -1, "old"},
        // The second read asks for the announced bytes only: the rest stays with the printer.
        {"more bytes than announced", {length_bytes(5), id}, 3, "MFG"},
        {"one length byte only", {std::string(1, '\0')}, -1, "old"},
        {"no reply", {}, -1, "old"},
        {"empty ID", {length_bytes(2)}, -1, "old"},
        {"length below its own bytes", {length_bytes(1), "a"}, -1, "old"},
        {"600 bytes kept as 511", {length_bytes(602), long_text}, 511, std::string(511, 'x')},
        {"beyond one read", {length_bytes(1102), too_long}, -1, "old"},
        {"embedded NUL ends the text", {length_bytes(7), std::string("ab\0cd", 5)}, 2, "ab"},
    };
    for (const Case& c : cases) {
        ScriptedReads reads{c.replies, 0, {}};
        // The old text shows whether a failed read touched the buffer. With 512 bytes, one is kept
        // for the terminating NUL, so 600 characters are cut to 511.
        char out[512] = "old";
        EXPECT_EQ(ieee1284_read_device_id(scripted_read, &reads, out, sizeof out), c.result)
            << c.what;
        EXPECT_EQ(std::string(out), c.stored) << c.what;
        // Stops here on an empty log, as the next check indexes its first entry.
        ASSERT_FALSE(reads.asked.empty());
        EXPECT_EQ(reads.asked[0], 2u) << c.what; // the length bytes first
        for (size_t n : reads.asked)
            EXPECT_LE(n, IEEE1284_READ_MAX) << c.what;
    }
}

TEST(Ieee1284, AbsentPrinterRules) {
    struct Case {
        uint8_t status;
        // Picks one of two rules. In the rows with false, a printer is absent when all bits of
        // 0x78 are set: 0xF8 has them, 0x70 lacks 0x08. In the rows with true, it is absent when
        // 0x80 and 0x10 are both clear, as in 0x6F.
        bool halvern;
        bool absent;
    } cases[] = {{0x78, false, true},  {0x7F, false, true},  {0xF8, false, true},
                 {0x70, false, false}, {0xDF, false, false}, {0x58, false, false},
                 {0x00, true, true},   {0x6F, true, true},   {0x10, true, false},
                 {0x80, true, false}};
    for (const Case& c : cases)
        EXPECT_EQ(lpt_printer_absent(c.status, c.halvern), c.absent)
            << std::hex << int(c.status) << " " << c.halvern;
    // A failed status read counts as absent in both rules.
    EXPECT_TRUE(lpt_printer_absent(lpt_failed_status(false), false));
    // Both calls need the same flag: by the rows above, one rule wants bit 0x10 set and the other
    // wants it clear, so no single byte can mean absent in both.
    EXPECT_TRUE(lpt_printer_absent(lpt_failed_status(true), true));
}

TEST(Ieee1284, StatusLinesGiveTheStatusWord) {
    struct Case {
        uint8_t status;
        int32_t word;
    } cases[] = {
        {0xDF, 0x0000},                 // selected, no fault, paper in
        {0xF0, 0x8002},                 // paper out, fault
        {0xD8, 0x0000}, {0xC8, 0x0200}, // SELECT low
        {0xD0, 0x8000}, {0x78, 0x0200}, // no printer on the cable: not selected
        {0x7F, 0x0200},
    };
    // The bits add up: 0xF0 has 0x20 set, giving 0x0002, and 0x08 clear, giving 0x8000, together
    // 0x8002. For 0x78 the absence of a printer overrides the lines and the word is 0x0200.
    for (const Case& c : cases)
        EXPECT_EQ(lpt_port_status_word(c.status, false), c.word) << std::hex << int(c.status);
    EXPECT_EQ(lpt_status_word(0x78), 0x2); // the lines alone would say paper out
}

TEST(Ieee1284, StatusTableRowsAndNames) {
    char buf[512];
    // Field order: status lines, mode word and its errno, phase and its errno, compliance.
    LptStatusView ready{0xDF, 0x100, 0, 1, 0, true};
    int n = lpt_status_html(ready, buf, sizeof buf);
    EXPECT_STREQ(buf, "<table><tr><td>PPRSTATUS<td>DF<td>(S----)"
                      "<tr><td>PPGETMODE<td>100<td>(COMPAT)"
                      "<tr><td>PPGETPHASE<td>1<td>(FWD_IDLE)"
                      "<tr><td>compliant1284<td>yes</table>");
    EXPECT_EQ(n, int(strlen(buf)));

    // Each letter shows one line: 0x27 has 0x10, 0x08, 0x80 and 0x40 clear and 0x20 set, hence
    // "-EBAP". The mode 0x2014 splits into 0x10, 0x4 and 0x2000. Phase 12 is one past the last
    // named phase, so it prints as hex C with "?".
    LptStatusView busy{0x27, 0x2014, 0, 12, 0, false};
    lpt_status_html(busy, buf, sizeof buf);
    EXPECT_STREQ(buf, "<table><tr><td>PPRSTATUS<td>27<td>(-EBAP)"
                      "<tr><td>PPGETMODE<td>2014<td>(ECP|DEVICEID|ADDR)"
                      "<tr><td>PPGETPHASE<td>C<td>(?)"
                      "<tr><td>compliant1284<td>no</table>");

    // A nonzero errno replaces the value and name of its row with the error text; the other rows
    // are still written.
    LptStatusView failed{0x78, 0, EIO, 0, ENOTTY, false};
    lpt_status_html(failed, buf, sizeof buf);
    EXPECT_NE(strstr(buf, "<tr><td>PPGETMODE<td>failed:<td>Input/output error"), nullptr) << buf;
    EXPECT_NE(strstr(buf, "<tr><td>PPGETPHASE<td>failed:<td>"), nullptr) << buf;

    // The table for this view is 150 characters long. A buffer that can't hold it gets nothing at
    // all, not a cut table, and the result is 0.
    char small[127] = "untouched";
    EXPECT_EQ(lpt_status_html(ready, small, sizeof small), 0);
    EXPECT_STREQ(small, "untouched");

    struct Name {
        int word;
        const char* name;
    } modes[] = {{0, "NIBBLE"},    {0x1, "BYTE"},      {0x10, "ECP"},   {0x30, "ECPRLE"},
                 {0x40, "EPP"},    {0x100, "COMPAT"},  {0x200, "BECP"}, {0x400, "ECPSWE"},
                 {0x800, "EPPSL"}, {0x1000, "EPPSWE"}, {0x3, "?"}};
    // Names go by the whole word: 0x30 has its own name although it contains the ECP bit, and 0x3
    // gives "?" rather than BYTE.
    for (const Name& m : modes)
        EXPECT_STREQ(ieee1284_mode_name(m.word), m.name) << m.word;
    // The position in the array is the phase number, so the order matters.
    const char* phases[] = {"FWD_DATA",  "FWD_IDLE",       "TERMINATE",      "NEGOTIATION",
                            "HBUSY_DNA", "REV_IDLE",       "HBUSY_DAVAIL",   "REV_DATA",
                            "ECP_SETUP", "ECP_FWD_TO_REV", "ECP_REV_TO_FWD", "ECP_DIR_UNKNOWN"};
    for (int p = 0; p < 12; ++p)
        EXPECT_STREQ(ieee1284_phase_name(p), phases[p]) << p;
    EXPECT_STREQ(ieee1284_phase_name(-1), "?");
}

} // namespace
