// What the Type-B port reads from the card's status text, card information and the printer's
// traps: the status word and state names, the paper items, the words of the card information,
// and a table of malformed traps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/ports/typeb/typeb_port.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how status text, the error-state byte, card information and traps turn into numbers,
// names and panel actions. The text readers are called directly on literals. Traps are built from
// the inside out: tlv wraps contents, binding pairs a name with a value, and trap adds the message
// around them. typeb_trap_decode then calls collect for each binding, which logs the chosen action
// in a Seen.
TEST(TypeBStatus, StatusWordFromTheText) {
    struct Case {
        const char* text;
        int32_t word;
    };
    // The error number counts in two states here. In state 00, error 08 gives 0x80 but 01 gives 0;
    // in state 03 the error picks the bit. The paper-low bit hangs on the second WR number:
    // "01,00" sets 0x400 and "01,01" does not. The "@BDC ST" heading may be missing.
    const Case cases[] = {
        {"@BDC ST\r\nST:04;ER:00;", 0},    {"@BDC ST\r\nST:05;ER:00;", 0x80}, // pause
        {"@BDC ST\r\nST:00;ER:08;", 0x80},                                    // error state
        {"@BDC ST\r\nST:00;ER:01;", 0},   // error state with error 1 is not offline
        {"@BDC ST\r\nST:03;ER:04;", 0x1}, // jam
        {"@BDC ST\r\nST:03;ER:02;", 0x8}, // cover open
        {"@BDC ST\r\nST:03;ER:06;", 0x2}, // paper empty
        {"ST:04;ER:00;WR:01,00;", 0x400}, // paper low
        {"ST:04;ER:00;WR:01,01;", 0},      {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(typeb_status_word_text(c.text), c.word) << c.text;
}

// The single bits must map to the same words as the text reader gives, so that a caller need not
// know the source: 0x04 and "ST:03;ER:04;" both mean jam and both give 0x1.
TEST(TypeBStatus, StatusWordFromTheErrorState) {
    EXPECT_EQ(typeb_status_word_mib(0x00), 0);
    EXPECT_EQ(typeb_status_word_mib(0x02), 0x80);
    EXPECT_EQ(typeb_status_word_mib(0x04), 0x1);
    EXPECT_EQ(typeb_status_word_mib(0x08), 0x8);
    EXPECT_EQ(typeb_status_word_mib(0x40), 0x2);
    EXPECT_EQ(typeb_status_word_mib(0x80), 0x400);
}

// Two fallbacks are kept apart: "unexpected" when an ST field is there but its number is empty or
// not in the table, "unknown" when there is no ST field at all.
TEST(TypeBStatus, StateNames) {
    EXPECT_STREQ(typeb_state_name("ST:04;"), "idle");
    EXPECT_STREQ(typeb_state_name("ST:00;"), "error");
    EXPECT_STREQ(typeb_state_name("ST:0A;"), "shutdown");
    EXPECT_STREQ(typeb_state_name("ST:0B;"), "unexpected");
    EXPECT_STREQ(typeb_state_name("ST:;"), "unexpected");
    EXPECT_STREQ(typeb_state_name("ER:00;"), "unknown");
    EXPECT_STREQ(typeb_state_name(""), "unknown");
}

TEST(TypeBStatus, FourStatusNumbersInOneWord) {
    // From the low byte up: state 04, error 06, then the second and the first WR number, 02 and
    // 01. A field that is missing fills its byte with 0xFF, which is why a lone state gives
    // 0xFFFFFF04.
    EXPECT_EQ(typeb_status_quad("ST:04;ER:06;WR:01,02;"), 0x01020604u);
    // Without any "ST:" text the low byte is 255.
    EXPECT_EQ(typeb_status_quad("") & 0xFF, 255u);
    EXPECT_EQ(typeb_status_quad("ST:04;"), 0xFFFFFF04u);
}

TEST(TypeBStatus, PaperItems) {
    // Each IG entry is two hexadecimal bytes. The first index picks the entry and the second its
    // half, so entry 1 half 0 is "0E", or 14, the number named "Roll".
    const char* text = "ST:04;IG:0102,0E2A,0F01;XX:00;";
    EXPECT_EQ(typeb_paper_item(text, 0, 0), 0x01);
    EXPECT_EQ(typeb_paper_item(text, 0, 1), 0x02);
    EXPECT_EQ(typeb_paper_item(text, 1, 0), 0x0E);
    EXPECT_STREQ(typeb_paper_source_name(int(typeb_paper_item(text, 1, 0))), "Roll");
    EXPECT_EQ(typeb_paper_source_name(int(typeb_paper_item(text, 2, 0))), nullptr); // 15
    EXPECT_EQ(typeb_paper_item(text, 3, 0), -1);    // the ';' ends the list
    EXPECT_EQ(typeb_paper_item("IG:01", 0, 1), -1); // cut short
    EXPECT_EQ(typeb_paper_item("ST:04;", 0, 0), -1);
}

TEST(TypeBStatus, CardInformationWords) {
    // D4 counts only as a whole word that ends at a comma or at the end of the text, so D45 must
    // not match.
    EXPECT_TRUE(typeb_info_has_d4("ESCPL2,D4,SPD0fast"));
    EXPECT_TRUE(typeb_info_has_d4("ESCPL2,D4"));
    EXPECT_FALSE(typeb_info_has_d4("ESCPL2,D45,SPD0fast"));
    EXPECT_FALSE(typeb_info_has_d4(""));
    // Room for seven characters and the terminator. The ten-letter name is cut to "ABCDEFG" and
    // the result is the 7 characters stored, not the 10 found. Without the closing parenthesis
    // nothing is taken.
    char program[8];
    EXPECT_EQ(typeb_info_program("X,PRG(TB01),Y", program, sizeof program), 4);
    EXPECT_STREQ(program, "TB01");
    EXPECT_EQ(typeb_info_program("PRG(ABCDEFGHIJ)", program, sizeof program), 7);
    EXPECT_STREQ(program, "ABCDEFG");
    EXPECT_EQ(typeb_info_program("PRG(open", program, sizeof program), -1);
}

// ---- Traps ----

Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    // Lengths up to 127 fit in one byte; from 128 on, 0x81 announces one length byte after it, so
    // 140 bytes of content start with tag, 0x81, 0x8C. Content must stay within 255 bytes, as the
    // length is cast to a single byte.
    if (content.size() >= 128) out.push_back(0x81);
    out.push_back(uint8_t(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes oid_bytes(const char* dotted) {
    SnmpOid oid;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(typeb_oid(dotted, &oid));
    return Bytes(oid.content, oid.content + oid.length);
}

Bytes trap(uint8_t specific, const Bytes& bindings) {
    // An SNMPv1 trap has no field names, so this order is what gives the values meaning:
    // enterprise, agent address, generic 6 (enterprise-specific), the specific number, time stamp,
    // bindings. A specific number of 128 or more would read as negative in its single byte.
    Bytes pdu = cat({tlv(0x06, oid_bytes("1.3.6.1.4.1.1248")), tlv(0x40, {0, 0, 0, 0}),
                     tlv(0x02, {6}), tlv(0x02, {specific}), tlv(0x43, {0}), tlv(0x30, bindings)});
    return tlv(0x30, cat({tlv(0x02, {0}), tlv(0x04, {'p'}), tlv(0xA4, pdu)}));
}

Bytes binding(const char* dotted, const Bytes& value) {
    // Only the name is encoded here; the value must come already wrapped by tlv.
    return tlv(0x30, cat({tlv(0x06, oid_bytes(dotted)), value}));
}

// What collect saw, in arrival order. Both lists grow together, so one index refers to the same
// binding in each.
struct Seen {
    std::vector<int> actions;
    std::vector<Bytes> addresses;
};

void collect(const TypeBTrap* trap, int index, const TypeBTrapBinding* b, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->actions.push_back(typeb_panel_action(trap, index, b));
    // Four bytes are copied whatever the value's length, so an entry is meaningful only for a
    // binding that holds an address.
    seen->addresses.push_back(Bytes(b->value.bytes, b->value.bytes + 4));
}

const char* kAddress = "1.3.6.1.4.1.1248.1.3.2.1.5.1.3.0";

TEST(TypeBTrap, PanelRequestsFromATrap) {
    // The third binding names an object the panel does not use. It must still be counted and
    // reported, with PANEL_NONE, rather than end the decoding.
    Bytes message = trap(1, cat({binding(kAddress, tlv(0x40, {192, 0, 2, 77})),
                                 binding("1.3.6.1.4.1.1248.1.3.2.1.2.2.0", tlv(0x02, {1})),
                                 binding("1.3.6.1.2.1.43.18.2.1", tlv(0x02, {1}))}));
    Seen seen;
    TypeBTrap t;
    ASSERT_TRUE(typeb_trap_decode(message.data(), message.size(), &t, collect, &seen));
    EXPECT_EQ(t.generic, 6u);
    EXPECT_EQ(t.bindings, 3);
    EXPECT_EQ(seen.actions, (std::vector<int>{PANEL_ADDRESS, PANEL_PRINT_GRANT, PANEL_NONE}));
    EXPECT_EQ(seen.addresses[0], (Bytes{192, 0, 2, 77}));
}

TEST(TypeBTrap, StatusPageOnlyForTheFirstBindingOfAPanelTrap) {
    // The same binding is used in three places, so only its position and the trap's specific
    // number can change the action: index 0 under specific 5 asks for the page, index 1 or
    // specific 1 does not.
    Bytes page = binding("1.3.6.1.4.1.1248.1.3.2.1.5.9.0", tlv(0x02, {1}));
    Seen seen;
    TypeBTrap t;
    Bytes panel = trap(5, cat({page, page}));
    ASSERT_TRUE(typeb_trap_decode(panel.data(), panel.size(), &t, collect, &seen));
    EXPECT_EQ(seen.actions, (std::vector<int>{PANEL_STATUS_PAGE, PANEL_NONE}));
    // collect only appends, so the first trap's actions have to be dropped before the second one
    // is decoded.
    seen = Seen();
    Bytes other = trap(1, page);
    ASSERT_TRUE(typeb_trap_decode(other.data(), other.size(), &t, collect, &seen));
    EXPECT_EQ(seen.actions, (std::vector<int>{PANEL_NONE}));
}

// Malformed traps: decoding stops, never reading past what arrived.
TEST(TypeBTrap, MalformedTrapsAreRefused) {
    Bytes good = trap(1, binding(kAddress, tlv(0x40, {192, 0, 2, 77})));
    Bytes long_length = good;
    // The next four bytes, 02 01 00 04, are now taken as the length, 33619972, against a message
    // of 61 bytes.
    long_length[1] = 0x84; // a 4-byte length form pointing far past the message
    Bytes inner_long = good;
    // The message ends with tag 0x40, length 4 and four address bytes, so the fifth byte from the
    // end is that length. The outer lengths stay correct, and only a check against the binding's
    // own end can catch this.
    inner_long[inner_long.size() - 5] = 0x7F; // the address value claims 127 bytes
    // Every length here is consistent, so the refusal has to come from the limit on the size of a
    // name.
    Bytes huge_oid = trap(1, tlv(0x30, cat({tlv(0x06, Bytes(140, 0x2B)), tlv(0x02, {1})})));
    Bytes no_value = trap(1, tlv(0x30, tlv(0x06, oid_bytes(kAddress))));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"cut in half", Bytes(good.begin(), good.begin() + long(good.size() / 2))},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"outer length beyond the message", long_length},
        {"value length beyond its binding", inner_long},
        {"name longer than any OID", huge_oid},
        {"binding without a value", no_value},
        {"not a sequence", Bytes{0x02, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        Seen seen;
        TypeBTrap t;
        EXPECT_FALSE(typeb_trap_decode(c.bytes.data(), c.bytes.size(), &t, collect, &seen))
            << c.what;
        // Each bad trap here has at most one binding, and it must be refused before the callback
        // runs, so no panel action comes from it.
        EXPECT_TRUE(seen.actions.empty()) << c.what;
    }
    // The unchanged trap must decode; otherwise the refusals above could be due to the common base
    // and not to the damage in each case.
    Seen seen;
    TypeBTrap t;
    EXPECT_TRUE(typeb_trap_decode(good.data(), good.size(), &t, collect, &seen));
}

TEST(TypeBTrap, OidText) {
    SnmpOid oid;
    ASSERT_TRUE(typeb_oid("1.3.6.1.4.1.1248", &oid));
    // The first two numbers share a byte, 1 * 40 + 3 = 43 = 0x2B. 1248 is 9 * 128 + 96, so it
    // takes two bytes, 0x89 with the continuation bit and 0x60. A lone "7" has no second number to
    // form that first byte.
    EXPECT_EQ(Bytes(oid.content, oid.content + oid.length), (Bytes{0x2B, 6, 1, 4, 1, 0x89, 0x60}));
    EXPECT_FALSE(typeb_oid("1.3.x", &oid));
    EXPECT_FALSE(typeb_oid("7", &oid));
}

} // namespace
