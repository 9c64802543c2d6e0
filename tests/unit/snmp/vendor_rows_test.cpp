// Rows of the enterprise subtrees and the values lent by other services: the 683 identity and
// its actions, the 9683 printer values, the Port Monitor rows, server names as addresses, the
// service information text, the Epson rows and the printer subset.
#include <cstdio>
#include <string>

#include "printing/ports/ports.h"
#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

// A printer on port 1 that answers the 9683 control codes (or none of them).
struct MrvPrinter {
    // While this is false, control refuses every code except PCTL_STATUS_WORD, so the port still
    // reports a status but has no values to lend.
    static inline bool answers = true;
    static inline std::string asset = "A-17";

    // The arg is a pointer carried as an integer, and the code decides what it points to: an
    // int32_t for 81, a PortTextBuffer for the text codes. Both casts are made up front, but a
    // case may dereference only the one that fits its code.
    static int control(PeripheralIO* p, int handle, int code, intptr_t arg) {
        if (!answers && code != PCTL_STATUS_WORD) return -1;
        auto* number = reinterpret_cast<int32_t*>(arg);
        auto* text = reinterpret_cast<PortTextBuffer*>(arg);
        switch (code) {
        case 81: // memory in bytes
            *number = 8 << 20;
            return 0;
        case 87:
            snprintf(text->text, text->size, "SN-0042");
            return 0;
        case 88:
            snprintf(text->text, text->size, "ENG 2.1");
            return 0;
        case 89:
            snprintf(text->text, text->size, "FW 7.3");
            return 0;
        case 92:
            snprintf(text->text, text->size, "%s", asset.c_str());
            return 0;
        // The writing counterpart of 92: here the buffer carries text from the caller, and the
        // next 92 hands it back.
        case 93:
            asset = text->text;
            return 0;
        // PCTL_STATUS_WORD also ends up here when answers is false, so status always comes from
        // the base port operations.
        default:
            return g_base_port_ops.control(p, handle, code, arg);
        }
    }
};

// The expected text is either the value or "error N", the form in which get reports a failed
// status. It is a std::string because a value may hold raw bytes, including NUL.
struct Row {
    const char* oid;
    std::string expected;
};

// A mismatch does not stop the loop, so one run reports every wrong row, each with its OID.
void expect_rows(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        EXPECT_EQ(get(r.oid), r.expected) << r.oid;
}

// Installs one printer as both the active and the physical device of the first port. The port
// layer is given pointers to members of the fixture, so TearDown has to take them out again before
// the fixture is destroyed.
class VendorRowsTest : public SnmpTest {
  protected:
    PeripheralIO printer;
    // A copy of the base table, so replacing control leaves g_base_port_ops unchanged for the
    // other ports and for the default case above.
    PortOps ops = g_base_port_ops;

    void SetUp() override {
        SnmpTest::SetUp();
        // These statics outlive a test, and tests change both of them, so each test sets them back
        // first.
        MrvPrinter::answers = true;
        MrvPrinter::asset = "A-17";
        ops.control = MrvPrinter::control;
        printer.ops = &ops;
        // Port indexes in the code start at 0, while the rows count from 1: port 0 is the final 1
        // in 9683.43.5.1.1.1.1.
        printer.port_index = 0;
        snprintf(printer.model, sizeof printer.model, "LaserJet 4250");
        snprintf(printer.manufacturer, sizeof printer.manufacturer, "Hewlett-Packard");
        port_set_active(0, &printer);
        port_set_physical(0, &printer);
    }
    void TearDown() override {
        port_set_active(0, port_placeholder());
        port_set_physical(0, port_placeholder());
        snmp_sources_clear();
        // 4 is the value with no action pending. A test that requested a restart leaves 2 or 3
        // here, which would break the next check for 4.
        g_snmp_after_action = 4;
        SnmpTest::TearDown();
    }
};

TEST_F(VendorRowsTest, IdentityRowsOfEnterprise683) {
    char version[24];
    uint32_t r = g_software_params.software_release;
    // The release packs three numbers into 32 bits: 8 bits, 8 bits and 16 bits from the top. For
    // example, 0x01020003 prints as "1.2.3".
    snprintf(version, sizeof version, "%u.%u.%u", r >> 24, (r >> 16) & 0xFF, r & 0xFFFF);
    params_set("ip_dhcp", "on");
    // The row 1.6.0 answers the Ethernet address as six raw bytes, so its expected string is built
    // with an explicit length; a zero byte would otherwise cut it short.
    expect_rows({
        {"1.3.6.1.4.1.683.1.1.0", "Pellicor PrintServer"},
        {"1.3.6.1.4.1.683.1.3.0", "2"},
        {"1.3.6.1.4.1.683.1.4.0", g_product.product_name},
        {"1.3.6.1.4.1.683.1.5.0", g_product.default_name},
        {"1.3.6.1.4.1.683.1.6.0", std::string(reinterpret_cast<char*>(g_product.ethaddr0), 6)},
        {"1.3.6.1.4.1.683.1.8.0", "12456"},
        {"1.3.6.1.4.1.683.1.9.0", version},
        {"1.3.6.1.4.1.683.1.7.0", "error 2"},
    });
}

TEST_F(VendorRowsTest, AddressSourceRowSwitchesDhcpAndBootpTogether) {
    constexpr const char* SOURCE = "1.3.6.1.4.1.683.1.3.0";
    // The two switches start out different, so a set that changed just one of them would show up
    // in the static or the dynamic step.
    params_set("ip_dhcp", "on");
    params_set("ip_bootp", "off");
    EXPECT_EQ(set_integer(SOURCE, 1), SNMP_NO_ERROR); // static
    EXPECT_EQ(g_params.ip_dhcp, 0);
    EXPECT_EQ(g_params.ip_bootp, 0);
    EXPECT_EQ(get(SOURCE), "1");
    EXPECT_EQ(set_integer(SOURCE, 2), SNMP_NO_ERROR); // dynamic
    EXPECT_EQ(g_params.ip_dhcp, 1);
    EXPECT_EQ(g_params.ip_bootp, 1);
    EXPECT_EQ(get(SOURCE), "2");
    // A number other than the two sources is refused as a bad value, whereas the product name row
    // refuses any set because it cannot be written.
    EXPECT_EQ(set_integer(SOURCE, 7), SNMP_BAD_VALUE);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.683.1.4.0", 1), SNMP_READ_ONLY);
}

TEST_F(VendorRowsTest, IdentityActionsRestartPrintAndReset) {
    // Static, so that the lambda below can reach it without a capture. It also survives a repeated
    // run of the test in the same process, hence the clear.
    static std::vector<std::string> started;
    started.clear();
    // The agent is given the address of this object and TearDown drops it after the body has
    // returned, so it must not be a local on the stack.
    static SnmpPageSource pages;
    pages.start_status_page = [](int port, const char* task) {
        started.push_back(std::to_string(port) + " " + task);
        return true;
    };
    snmp_page_source_add(&pages);
    EXPECT_EQ(get("1.3.6.1.4.1.683.2.2.0"), "0");
    // The value 1 is accepted without an error, yet the pending action stays at 4.
    EXPECT_EQ(set_integer("1.3.6.1.4.1.683.2.2.0", 1), SNMP_NO_ERROR); // only 2 acts
    EXPECT_EQ(g_snmp_after_action, 4);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.683.2.2.0", 2), SNMP_NO_ERROR);
    EXPECT_EQ(g_snmp_after_action, 2);
    // The later request replaces the earlier one: 2 from the row 2.2.0 becomes 3.
    EXPECT_EQ(set_integer("1.3.6.1.4.1.683.2.4.0", 2), SNMP_NO_ERROR);
    EXPECT_EQ(g_snmp_after_action, 3);
    EXPECT_EQ(set_integer("1.3.6.1.4.1.683.2.3.0", 2), SNMP_NO_ERROR);
    // Comparing the whole list also proves that the page was started exactly once, with the
    // zero-based port 0.
    EXPECT_EQ(started, std::vector<std::string>{"0 ZSPage"});
    snmp_sources_clear();
    // Without a page source nothing can print the page, so the same set now answers as if the row
    // did not exist.
    EXPECT_EQ(set_integer("1.3.6.1.4.1.683.2.3.0", 2), SNMP_NO_SUCH_NAME);
}

TEST_F(VendorRowsTest, PrinterValuesOfEnterprise9683) {
    // The printer reports 8 << 20 = 8388608 bytes; divided by 1024 that is 8192, and the row 12.1
    // answers half of it. The two firmware rows come from different codes: 89 for 5.1.1 and 88 for
    // 5.1.2.
    expect_rows({
        {"1.3.6.1.4.1.9683.43.5.1.1.1.1", "LaserJet 4250"},
        {"1.3.6.1.4.1.9683.43.5.1.1.11.1", "8192"}, // KB
        {"1.3.6.1.4.1.9683.43.5.1.1.12.1", "4096"},
        {"1.3.6.1.4.1.9683.43.5.1.1.28.1", "SN-0042"},
        {"1.3.6.1.4.1.9683.43.5.1.1.29.1", "A-17"},
        {"1.3.6.1.4.1.9683.43.5.4.1.5.1.1", "FW 7.3"},
        {"1.3.6.1.4.1.9683.43.5.4.1.5.1.2", "ENG 2.1"},
        {"1.3.6.1.4.1.9683.43.5.4.1.5.2.1", "error 2"}, // the product has one port
    });
    // The set travels through code 93 into the asset string, and the get that follows reads it
    // back through code 92.
    EXPECT_EQ(set_value("1.3.6.1.4.1.9683.43.5.1.1.29.1", SNMP_T_OCTETS, "B-9", 3), SNMP_NO_ERROR);
    EXPECT_EQ(MrvPrinter::asset, "B-9");
    EXPECT_EQ(get("1.3.6.1.4.1.9683.43.5.1.1.29.1"), "B-9");
    EXPECT_EQ(set_value("1.3.6.1.4.1.9683.43.5.1.1.28.1", SNMP_T_OCTETS, "X", 1), SNMP_READ_ONLY);
}

// A refused code shows in two ways: memory rows stay present with 0, while text rows disappear.
// The asset number then cannot be set either.
TEST_F(VendorRowsTest, SilentPrinterLeavesMemoryAtZeroAndTextsAbsent) {
    MrvPrinter::answers = false;
    expect_rows({
        {"1.3.6.1.4.1.9683.43.5.1.1.11.1", "0"},
        {"1.3.6.1.4.1.9683.43.5.1.1.12.1", "0"},
        {"1.3.6.1.4.1.9683.43.5.1.1.28.1", "error 2"},
        {"1.3.6.1.4.1.9683.43.5.4.1.5.1.1", "error 2"},
    });
    EXPECT_EQ(set_value("1.3.6.1.4.1.9683.43.5.1.1.29.1", SNMP_T_OCTETS, "B-9", 3),
              SNMP_NO_SUCH_NAME);
}

TEST_F(VendorRowsTest, PortMonitorRows) {
    const uint8_t own[4] = {192, 168, 1, 10};
    params_store_ip_addr(own, 1);
    params_set("lp1_tcp_port", "9100");
    params_set("lp1_prt_port", "1");
    // With an empty password the row 2.1.1.7.1 answers in clear; once a password is set at the end
    // of the test, it answers stars.
    params_set("passwd", "");
    expect_rows({
        {"1.3.6.1.4.1.2699.1.2.1.1.1.0", "en-US"},
        {"1.3.6.1.4.1.2699.1.2.1.1.2.0", "1"},
        {"1.3.6.1.4.1.2699.1.2.1.1.3.0", "3"},
        {"1.3.6.1.4.1.2699.1.2.1.2.1.1.2.1", "LaserJet 4250"},
        {"1.3.6.1.4.1.2699.1.2.1.2.1.1.7.1", "vostek"},
        {"1.3.6.1.4.1.2699.1.2.1.2.1.1.2.2", "error 2"},
        {"1.3.6.1.4.1.2699.1.2.1.3.1.1.2.1.1", "1"},
        {"1.3.6.1.4.1.2699.1.2.1.3.1.1.3.1.2", "LPR"},
        {"1.3.6.1.4.1.2699.1.2.1.3.1.1.4.1.2", "lpr://192.168.1.10/lp1"},
        {"1.3.6.1.4.1.2699.1.2.1.3.1.1.4.1.3", "http://192.168.1.10/ipp/lp1"},
        {"1.3.6.1.4.1.2699.1.2.1.3.1.1.6.1.1", "9100"},
        {"1.3.6.1.4.1.2699.1.2.1.3.1.1.6.1.2", "515"},
    });
    params_set("passwd", "secret");
    EXPECT_EQ(get("1.3.6.1.4.1.2699.1.2.1.2.1.1.7.1"), "*****");
}

TEST_F(VendorRowsTest, ServerNamesAsAddresses) {
    constexpr const char* TRAP1 = "1.3.6.1.4.1.9157.2.7.9.1.2.1";
    constexpr const char* SMTP = "1.3.6.1.4.1.9157.2.25.14.0";
    const uint8_t address[4] = {10, 0, 0, 77};
    EXPECT_EQ(set_value(TRAP1, SNMP_T_IPADDR, address, 4), SNMP_NO_ERROR);
    // The agent's zero-padded text is stored in its plain form, read as decimal.
    EXPECT_STREQ(g_params.nf_trap_ip1, "10.0.0.77");
    EXPECT_EQ(get(TRAP1), "10.0.0.77");
    params_set("nf_smtp_srv", "192.0.2.25");
    EXPECT_EQ(get(SMTP), "192.0.2.25");
    // Three bytes do not make an IPv4 address, so the set is refused and the stored server must
    // stay as it was.
    EXPECT_EQ(set_value(SMTP, SNMP_T_IPADDR, address, 3), SNMP_BAD_VALUE);
    EXPECT_STREQ(g_params.nf_smtp_srv, "192.0.2.25");
}

TEST_F(VendorRowsTest, ServiceInformationTextComesFromThePages) {
    constexpr const char* INFO = "1.3.6.1.4.1.9157.2.1.20.0";
    // Without a source this row stays present with an empty text, unlike the page-starting row of
    // 683, which then answers no such name.
    EXPECT_EQ(get(INFO), ""); // no page source installed
    static SnmpPageSource pages;
    // Like snprintf, the callback returns the length of the text it wrote.
    pages.service_info = [](char* text, size_t size) {
        return snprintf(text, size, "Service Page\nService Information : /rel/1.2");
    };
    snmp_page_source_add(&pages);
    EXPECT_EQ(get(INFO), "Service Page\nService Information : /rel/1.2");
    EXPECT_EQ(set_value(INFO, SNMP_T_OCTETS, "x", 1), SNMP_READ_ONLY);
}

TEST_F(VendorRowsTest, EpsonRowsStoreInMemoryAndNeedAnEpsonPrinter) {
    mib_enable_printer_subtrees(3, true);
    const uint8_t address[4] = {192, 0, 2, 1};
    // These values live in memory, so this check relies on nothing having set the row earlier in
    // the same process.
    EXPECT_EQ(get("1.3.6.1.4.1.1248.1.1.3.1.2.7.0"), "0.0.0.0");
    EXPECT_EQ(set_value("1.3.6.1.4.1.1248.1.1.3.1.2.7.0", SNMP_T_IPADDR, address, 4),
              SNMP_NO_ERROR);
    EXPECT_EQ(get("1.3.6.1.4.1.1248.1.1.3.1.2.7.0"), "192.0.2.1");
    EXPECT_EQ(set_integer("1.3.6.1.4.1.1248.1.1.3.1.2.9.0", 5), SNMP_NO_ERROR);
    EXPECT_EQ(get("1.3.6.1.4.1.1248.1.1.3.1.2.9.0"), "5");
    EXPECT_EQ(get("1.3.6.1.4.1.1248.1.1.30.1.1.2.1.1"), "1");
    EXPECT_EQ(get("1.3.6.1.4.1.1248.1.2.2.1.1.1.1.1"), "error 2"); // no Epson printer
    mib_enable_printer_subtrees(3, false);
    // Hiding the subtrees makes even the row that was just set answer no such name.
    EXPECT_EQ(get("1.3.6.1.4.1.1248.1.1.3.1.2.9.0"), "error 2");
    mib_subtree_enable(26, false); // back to the start state for the other tests
}

TEST_F(VendorRowsTest, PrinterSubsetRepeatsPrivateRowsOnlyWhenSwitchedOn) {
    params_set("sys_descr", "front desk");
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.1.1.0"), "error 2");
    mib_enable_printer_subtrees(10, true);
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.1.1.0"), "front desk");
    // The two subtrees are compared with each other, so the test does not depend on the value
    // itself.
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.4.1.0"), get("1.3.6.1.4.1.9157.2.4.1.0"));
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.1.18.0"), "");       // passwd: none set, never shown
    EXPECT_EQ(get("1.3.6.1.4.1.9157.3.7.1.0"), "error 2"); // traps are not in the subset
    mib_enable_printer_subtrees(10, false);
    mib_subtree_enable(MIB_HOST_RESOURCES, true); // back to the start state
    mib_subtree_enable(MIB_PRINTER, true);
}

} // namespace
