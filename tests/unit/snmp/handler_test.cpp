// Handlers of the private subtree: printer language and logical printer port through their
// MIB numbers, and the port rows that exist only for the product's ports.
#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

int set_integer(const char* dotted, int v) {
    SnmpOid oid = oid_of(dotted);
    SnmpValue value;
    value.type = SNMP_T_INTEGER;
    value.length = 4;
    value.integer = static_cast<uint32_t>(v);
    return mib_set(&oid, &value, 0);
}

// The integer read back, or -100 - status on an error.
int get_integer(const char* dotted) {
    SnmpOid oid = oid_of(dotted);
    SnmpValue value;
    int status = mib_get(&oid, &value, 0);
    return status ? -100 - status : static_cast<int32_t>(value.integer);
}

constexpr const char* LP1_PORT = "1.3.6.1.4.1.9157.2.3.2.1.4.1";
constexpr const char* LP1_MODE = "1.3.6.1.4.1.9157.2.3.2.1.10.1";
constexpr const char* SP_MODE = "1.3.6.1.4.1.9157.2.1.12.0";

struct HandlerCase {
    const char* oid;
    int set;
    int status;
    int read_back;
};

void run_cases(const HandlerCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const HandlerCase& c = cases[i];
        EXPECT_EQ(set_integer(c.oid, c.set), c.status) << c.oid << " " << c.set;
        EXPECT_EQ(get_integer(c.oid), c.read_back) << c.oid << " " << c.set;
    }
}

// A product with more than one printer port shows the logical printers' port choice.
class MultiPortTest : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        use_template("multi");
        load_device();
        snmp_init();
    }
};

TEST_F(MultiPortTest, LogicalPrinterPortIsOneBasedAndBoundByThePorts) {
    int ports = static_cast<int>(g_product.printer_ports);
    ASSERT_GE(ports, 2);
    const HandlerCase cases[] = {
        {LP1_PORT, 2, SNMP_NO_ERROR, 2},
        {LP1_PORT, ports + 1, SNMP_BAD_VALUE, 2}, // beyond the product's ports
        {LP1_PORT, 0, SNMP_BAD_VALUE, 2},
        {LP1_PORT, 1, SNMP_NO_ERROR, 1},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(g_params.lp[0].prt_port, 0);
}

TEST_F(SnmpTest, LanguageHandlerMapsNumbersToTheStoredNames) {
    const HandlerCase cases[] = {
        {LP1_MODE, 1, SNMP_NO_ERROR, 1}, // PostScript
        {LP1_MODE, 6, SNMP_NO_ERROR, 1}, // not in this edition: nothing changes
        {LP1_MODE, 3, SNMP_NO_ERROR, 1}, // no such language: nothing changes
        {LP1_MODE, 0, SNMP_NO_ERROR, 0}, // ASCII
        {SP_MODE, 2, SNMP_NO_ERROR, 2},  // Velmora
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(g_params.lp[0].mode, 0);
    EXPECT_EQ(g_params.sp_mode, 2);
}

TEST_F(SnmpTest, PortStatusRowsAreReadOnlyAndOnlyForThePortsThatExist) {
    const char* pprt_error1 = "1.3.6.1.4.1.9157.2.2.2.1.2.1";
    EXPECT_GE(get_integer(pprt_error1), 0);
    EXPECT_EQ(set_integer(pprt_error1, 5), SNMP_READ_ONLY);
    EXPECT_EQ(get_integer("1.3.6.1.4.1.9157.2.2.2.1.2.2"), -100 - SNMP_NO_SUCH_NAME);
    EXPECT_GT(get_integer("1.3.6.1.2.1.25.3.5.1.1.1"), 0); // hrPrinterStatus of port 1
    EXPECT_EQ(get_integer("1.3.6.1.2.1.25.3.2.1.1.2"), -100 - SNMP_NO_SUCH_NAME);
}

} // namespace
