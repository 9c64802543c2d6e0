// The HP subtrees: switched by hp_jetadmin together with sysDescr and sysObjectID, the status,
// link, configuration and password rows (the password never shown), the printer-relative
// subtrees, the printer-side channel's up and idle times, and the 9683 firmware rows.
#include <cstdio>
#include <string>
#include <vector>

#include "net/interface/interface.h"
#include "printing/ports/ports.h"
#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

// Turns whatever mib_get answers into one comparable string: "error N" for a nonzero status, the
// raw bytes of an octet string, "oid N" for an OID, and a decimal number for the rest. status_out
// may be left null.
std::string get(const char* dotted, int* status_out = nullptr) {
    SnmpOid oid = oid_of(dotted);
    SnmpValue value;
    int status = mib_get(&oid, &value, 0);
    if (status_out) *status_out = status;
    if (status) return "error " + std::to_string(status);
    if (value.type == SNMP_T_OCTETS)
        return std::string(reinterpret_cast<const char*>(value.bytes),
                           static_cast<size_t>(value.length));
    if (value.type == SNMP_T_OID) {
        // An OID value arrives in its encoded form, so the N shown is its count of encoded bytes,
        // not of sub-identifiers. Tests that need the exact OID compare the bytes themselves.
        SnmpOid shown;
        shown.length = static_cast<uint8_t>(value.length);
        memcpy(shown.content, value.bytes, shown.length);
        return "oid " + std::to_string(shown.length);
    }
    return std::to_string(static_cast<int32_t>(value.integer));
}

// The OID get-next lands on, as dotted text; "error N" on failure.
std::string next_of(const char* dotted) {
    SnmpOid oid = oid_of(dotted);
    SnmpValue value;
    // mib_getnext writes the OID it found over the one passed in, so the decoding below reads the
    // answer from the same variable.
    int status = mib_getnext(&oid, &value, 0);
    if (status) return "error " + std::to_string(status);
    // BER packs the first two numbers into one byte, 1 * 40 + 3 = 43, so "1.3" is written out as
    // text and decoding starts at the second byte.
    std::string out = "1.3";
    const uint8_t* p = oid.content + 1;
    const uint8_t* end = oid.content + oid.length;
    uint32_t v;
    while (ber_next_subid(&p, end, &v))
        out += "." + std::to_string(v);
    return out;
}

// The text is copied into value.bytes without a length check, so callers must pass strings that
// fit that buffer.
int set_text(const char* dotted, const std::string& text) {
    SnmpOid oid = oid_of(dotted);
    SnmpValue value;
    value.type = SNMP_T_OCTETS;
    memcpy(value.bytes, text.data(), text.size());
    value.length = static_cast<int16_t>(text.size());
    return mib_set(&oid, &value, 0);
}

int set_integer(const char* dotted, int v) {
    SnmpOid oid = oid_of(dotted);
    SnmpValue value;
    value.type = SNMP_T_INTEGER;
    value.integer = static_cast<uint32_t>(v);
    value.length = 4;
    return mib_set(&oid, &value, 0);
}

// Decodes from the very first byte, unlike next_of, because the relative OIDs handed to a printer
// have no packed "1.3" byte in front. An empty OID gives an empty string, which is how a request
// for a subtree's root shows up in `asked`.
std::string dotted_of(const SnmpOid* oid) {
    std::string out;
    const uint8_t* p = oid->content;
    const uint8_t* end = oid->content + oid->length;
    uint32_t v;
    while (ber_next_subid(&p, end, &v))
        out += (out.empty() ? "" : ".") + std::to_string(v);
    return out;
}

// A printer on port 1 that tells its status text and answers MIB requests itself: it records
// the relative OIDs it is asked and answers get-next with `next`.
struct HpPrinter {
    // Static, because the port operations are plain functions that get no pointer to the fixture.
    // The values therefore outlive a test, and SetUp has to clear them.
    static inline std::vector<std::string> asked;
    static inline std::string next;

    static int control(PeripheralIO* p, int handle, int code, intptr_t arg) {
        // What arg points to depends on the code: a PortTextBuffer to fill for the status text, a
        // string pointer to set for the device ID. Other codes go to the base port's operation.
        if (code == PCTL_STATUS_TEXT) {
            auto* text = reinterpret_cast<PortTextBuffer*>(arg);
            snprintf(text->text, text->size, "READY");
            return 0;
        }
        if (code == PCTL_DEVICE_ID) {
            *reinterpret_cast<const char**>(arg) = "MFG:HP;MDL:LaserJet 4250;";
            return 0;
        }
        return g_base_port_ops.control(p, handle, code, arg);
    }
    static int answers(PeripheralIO*) { return 1; }
    static int get(PeripheralIO*, MibRequest* r) {
        asked.push_back("get " + dotted_of(r->oid));
        r->value->type = SNMP_T_INTEGER;
        r->value->integer = 42;
        r->value->length = 4;
        return SNMP_NO_ERROR;
    }
    static int get_next(PeripheralIO*, MibRequest* r) {
        // Recorded before the answer is written, since the reply replaces the request's OID in
        // place.
        asked.push_back("next " + dotted_of(r->oid));
        // An empty `next` plays a printer with no further objects.
        if (next.empty()) return SNMP_NO_SUCH_NAME;
        uint8_t content[64];
        std::string dotted = "1.3." + next; // encoded with a leading 1.3, then dropped
        size_t n = mib_oid_from_text(dotted.c_str(), content, sizeof content);
        // Drops the packed "1.3" byte: for next = "2.5.1.1.17.1" the encoder yields 7 bytes, and
        // the last 6 are the relative OID.
        r->oid->length = static_cast<uint8_t>(n - 1);
        memcpy(r->oid->content, content + 1, n - 1);
        r->value->type = SNMP_T_INTEGER;
        r->value->integer = 43;
        r->value->length = 4;
        return SNMP_NO_ERROR;
    }
    static int set(PeripheralIO*, MibRequest* r) {
        asked.push_back("set " + dotted_of(r->oid));
        return SNMP_NO_ERROR;
    }
};

class HpRowsTest : public SnmpTest {
  protected:
    PeripheralIO printer;
    // A copy of the base operations, so only the five entries replaced in SetUp differ from an
    // ordinary port and the shared table stays unchanged.
    PortOps ops = g_base_port_ops;

    void SetUp() override {
        SnmpTest::SetUp();
        HpPrinter::asked.clear();
        HpPrinter::next.clear();
        ops.control = HpPrinter::control;
        ops.answers_mib = HpPrinter::answers;
        ops.mib_get = HpPrinter::get;
        ops.mib_get_next = HpPrinter::get_next;
        ops.mib_set = HpPrinter::set;
        printer.ops = &ops;
        printer.port_index = 0;
        snprintf(printer.model, sizeof printer.model, "LaserJet 4250");
        port_set_active(0, &printer);
        port_set_physical(0, &printer);
    }
    void TearDown() override {
        // The ports must let go of `printer` before the fixture that owns it is destroyed. The
        // flag is cleared before snmp_init so that the next test starts with the HP subtrees off.
        port_set_active(0, port_placeholder());
        port_set_physical(0, port_placeholder());
        g_params.hp_jetadmin = 0;
        snmp_init();
        SnmpTest::TearDown();
    }
    // hp_jetadmin takes effect at the next start, which snmp_init stands for.
    void hp_on() {
        g_params.hp_jetadmin = 1;
        snmp_init();
    }
};

TEST_F(HpRowsTest, HpJetadminSwitchesTheSubtreesAndTheSystemIdentity) {
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.3.9.1.1.7.0"), "error 2");
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.15.1.0"), "error 2");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the description open.
    EXPECT_EQ(get("1.3.6.1.2.1.1.1.0").rfind("QEV ", 0), 0u);
    // The counters subtree stays on; the others are passed over.
    EXPECT_EQ(next_of("1.3.6.1.4.1.11"), "1.3.6.1.4.1.11.2.4.1.6.0");
    EXPECT_EQ(next_of("1.3.6.1.4.1.11.2.4.1.6.0"), "1.3.6.1.4.1.683.1.1.0");

    hp_on();
    EXPECT_EQ(get("1.3.6.1.2.1.1.1.0"), std::string(g_product.product_name) + ",HP,JETDIRECT,J");
    SnmpOid oid = oid_of("1.3.6.1.2.1.1.2.0");
    SnmpValue value;
    ASSERT_EQ(mib_get(&oid, &value, 0), SNMP_NO_ERROR);
    EXPECT_EQ(Bytes(value.bytes, value.bytes + value.length), oid_bytes("1.3.6.1.4.1.11.2.3.9.1"));
    // The status row now comes first, because 11.2.3 sorts before the counter row under 11.2.4.
    EXPECT_EQ(next_of("1.3.6.1.4.1.11"), "1.3.6.1.4.1.11.2.3.9.1.1.3.0");
}

TEST_F(HpRowsTest, RowsOfTheStatusNetworkAndPasswordGroups) {
    hp_on();
    struct Row {
        const char* oid;
        std::string expected;
    };
    const Row rows[] = {
        {"1.3.6.1.4.1.11.2.3.9.1.1.3.0", "READY"},
        {"1.3.6.1.4.1.11.2.3.9.1.1.4.0", "no print job available"},
        {"1.3.6.1.4.1.11.2.3.9.1.1.7.0", "MFG:HP;MDL:LaserJet 4250;"},
        {"1.3.6.1.4.1.11.2.3.9.1.1.24.0", "MFG:HP;MDL:LaserJet 4250;"},
        {"1.3.6.1.4.1.11.2.3.9.1.1.5.0", "error 2"},
        {"1.3.6.1.4.1.11.2.4.3.1.2.0", "READY"},
        {"1.3.6.1.4.1.11.2.4.3.7.9.0", std::to_string(0x33000009)},
        {"1.3.6.1.4.1.11.2.15.1.0", "NOT_SET"},
        {"1.3.6.1.4.1.11.2.15.2.0", "NOT_SET"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(get(r.oid), r.expected) << r.oid;
    // The set reports success, yet the following get must still return the fixed number
    // 0x33000009, which get shows as 855638025.
    EXPECT_EQ(set_integer("1.3.6.1.4.1.11.2.4.3.7.9.0", 5), SNMP_NO_ERROR); // taken, not kept
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.4.3.7.9.0"), std::to_string(0x33000009));
    EXPECT_EQ(set_text("1.3.6.1.4.1.11.2.3.9.1.1.3.0", "x"), SNMP_READ_ONLY);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.11.2.4.1.6.0", 1), SNMP_READ_ONLY);
}

TEST_F(HpRowsTest, PasswordRowsSetItButNeverShowIt) {
    hp_on();
    // The second password row refuses writes, and the next check makes sure the refused text did
    // not reach g_params. Only the 15.1 row sets the password, and only from an octet string: the
    // integer 7 is a bad value.
    EXPECT_EQ(set_text("1.3.6.1.4.1.11.2.15.2.0", "hunter2"), SNMP_READ_ONLY);
    EXPECT_TRUE(!g_params.passwd || !g_params.passwd[0]);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.11.2.15.1.0", 7), SNMP_BAD_VALUE);
    EXPECT_EQ(set_text("1.3.6.1.4.1.11.2.15.1.0", "hunter2"), SNMP_NO_ERROR);
    EXPECT_STREQ(g_params.passwd, "hunter2");
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.15.1.0"), "SET");
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.15.2.0"), "SET");
    // A walk of the whole HP tree never carries the password.
    SnmpOid oid = oid_of("1.3.6.1.4.1.11");
    SnmpValue value;
    int rows = 0;
    // The walk steps first and then compares, so it stops at the first OID at or beyond
    // 1.3.6.1.4.1.12. The limit of 50 rows ends the loop even if get-next stopped advancing.
    while (mib_getnext(&oid, &value, 0) == SNMP_NO_ERROR && rows < 50 &&
           mib_oid_compare(oid.content, oid.length, oid_bytes("1.3.6.1.4.1.12").data(),
                           oid_bytes("1.3.6.1.4.1.12").size()) < 0) {
        ++rows;
        // Values other than octet strings are given length 0, so the search runs on an empty
        // string and their bytes are not read as text.
        std::string shown(reinterpret_cast<const char*>(value.bytes),
                          value.type == SNMP_T_OCTETS ? static_cast<size_t>(value.length) : 0);
        EXPECT_EQ(shown.find("hunter2"), std::string::npos);
    }
    // Without a minimum, a walk that ended at once would pass without having looked at a row.
    EXPECT_GE(rows, 8);
}

TEST_F(HpRowsTest, LinkCodeByNetworkTypeAndLinkMode) {
    hp_on();
    struct Case {
        uint32_t network_type;
        int32_t mode;
        int code;
    };
    // The same link mode gives different codes by network type: 10 half is 11 for type 1 but 13
    // for type 4. Pairs without a code of their own answer 1, such as type 4 at 1000 full.
    const Case cases[] = {
        {1, LINK_10_HALF, 11},  {2, LINK_10_FULL, 12},   {5, LINK_100_HALF, 16},
        {7, LINK_100_FULL, 17}, {1, LINK_1000_HALF, 30}, {1, LINK_1000_FULL, 31},
        {1, LINK_NONE, 1},      {4, LINK_10_HALF, 13},   {4, LINK_100_FULL, 19},
        {4, LINK_1000_FULL, 1}, {3, LINK_100_FULL, 1},
    };
    // Both globals are shared with other tests. The loop uses EXPECT rather than ASSERT, so a
    // failing case still reaches the lines that put them back.
    uint32_t saved_type = g_product.network_type;
    int32_t saved_mode = g_netif.link_mode;
    for (const Case& c : cases) {
        g_product.network_type = c.network_type;
        g_netif.link_mode = c.mode;
        EXPECT_EQ(get("1.3.6.1.4.1.11.2.4.1.6.0"), std::to_string(c.code))
            << c.network_type << "/" << c.mode;
    }
    g_product.network_type = saved_type;
    g_netif.link_mode = saved_mode;
}

TEST_F(HpRowsTest, PrinterRelativeSubtreesAskThePrinter) {
    constexpr const char* HP_PRINTER = "1.3.6.1.4.1.11.2.3.9.4.2";
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.3.0"), "error 2"); // off
    hp_on();
    mib_enable_printer_subtrees(1, true);
    EXPECT_EQ(get("1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.3.0"), "42");
    EXPECT_EQ(get("1.3.6.1.2.1.25.3.2.1.3.1"), "42");
    EXPECT_EQ(get("1.3.6.1.2.1.43.5.1.1.16.1"), "42");
    EXPECT_EQ(set_integer("1.3.6.1.2.1.43.5.1.1.3.1", 4), SNMP_NO_ERROR);
    // The first number of a relative OID picks the subtree: 2 stands for 1.3.6.1.2.1.43 and 3 for
    // 1.3.6.1.2.1.25, so 2.5.1.1.17.1 must come back as 1.3.6.1.2.1.43.5.1.1.17.1.
    HpPrinter::next = "2.5.1.1.17.1";
    EXPECT_EQ(next_of("1.3.6.1.2.1.43.5.1.1.16.1"), "1.3.6.1.2.1.43.5.1.1.17.1");
    HpPrinter::next = "1.1.4.0";
    EXPECT_EQ(next_of(HP_PRINTER), "1.3.6.1.4.1.11.2.3.9.4.2.1.1.4.0");
    // An answer that does not lie after the request ends the subtree, not the walk.
    HpPrinter::next = "2.5.1.1.1.1";
    // 2.5.1.1.1.1 sorts before the requested 2.5.1.1.16.1. The walk must then land on the same row
    // as one that starts in the HP status group, the next subtree in order.
    EXPECT_EQ(next_of("1.3.6.1.2.1.43.5.1.1.16.1"), next_of("1.3.6.1.4.1.11.2.3.9.1.1"));
    const std::vector<std::string> asked = {
        "get 1.1.3.3",       "get 3.3.2.1.3.1", "get 2.5.1.1.16.1",  "set 2.5.1.1.3.1",
        "next 2.5.1.1.16.1", "next ",           "next 2.5.1.1.16.1",
    };
    // Only the first seven requests are compared, in call order, because later steps of a walk may
    // ask the printer again. The size check keeps begin() + asked.size() within the recorded list.
    ASSERT_GE(HpPrinter::asked.size(), asked.size());
    EXPECT_EQ(
        std::vector<std::string>(HpPrinter::asked.begin(), HpPrinter::asked.begin() + asked.size()),
        asked);
    // Without hp_jetadmin the HP printer subtree stays off even for an HP printer.
    g_params.hp_jetadmin = 0;
    // snmp_init is not run after the flag changes, so this call itself has to take hp_jetadmin
    // into account.
    mib_enable_printer_subtrees(1, true);
    EXPECT_EQ(mib_entry(12)->enabled, 0);
    mib_enable_printer_subtrees(1, false);
}

TEST_F(HpRowsTest, ChannelUpAndIdleTimesCountSecondsSinceTheirStamps) {
    mib_enable_printer_subtrees(10, true);
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.9.5.0"), "0"); // the channel never ran
    // A clock moved by hand: the seconds do not depend on how fast the test runs.
    clock_set_source([] { return Ticks(1000 * TICKS_PER_SECOND + TICKS_PER_SECOND / 2); });
    // The clock stands at 1000.5 seconds. A start at 910 gives 90.5, shown as 90, and activity at
    // 993 gives 7.5, shown as 7: fractions are cut, not rounded.
    snmp_channel_started(910 * TICKS_PER_SECOND);
    snmp_channel_active(993 * TICKS_PER_SECOND);
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.9.5.0"), "90");
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.9.6.0"), "7");
    clock_set_source(nullptr);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.9157.3.9.5.0", 1), SNMP_READ_ONLY);
    EXPECT_EQ(next_of("1.3.6.1.4.1.9157.3.9"), "1.3.6.1.4.1.9157.3.9.5.0");
    // The stamp and the subtree switches are global, so they are put back by hand for the tests
    // that run afterwards.
    snmp_channel_started(0);
    mib_enable_printer_subtrees(10, false);
    mib_subtree_enable(MIB_HOST_RESOURCES, true);
    mib_subtree_enable(MIB_PRINTER, true);
}

TEST_F(HpRowsTest, FirmwareRowsExistForFivePrintersAndAnswerForPresentOnes) {
    // Rows for printers 2 to 5 exist but a product with one port answers noSuchName for them,
    // and get-next passes over them.
    EXPECT_EQ(get("1.3.6.1.4.1.9683.43.5.4.1.5.5.2"), "error 2");
    // npos here means that the answer does not begin with the 9683.43 prefix: starting from a row
    // of printer 2, get-next must leave that subtree altogether.
    EXPECT_EQ(next_of("1.3.6.1.4.1.9683.43.5.4.1.5.1.2").rfind("1.3.6.1.4.1.9683.43", 0),
              std::string::npos);
}

} // namespace
