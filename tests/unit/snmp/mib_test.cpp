// The registry and the generic table operations: order, get, get-next across subtree borders,
// set with wrong type, value or access, secrets.
#include <cstring>
#include <string>

#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

// Drives the registry and the get, get-next and set calls with dotted names, and checks the
// status, the returned value and the parameters behind it. Most tests run a table of cases: each
// name goes through oid_of into an SnmpOid, the call fills or reads an SnmpValue, and the name
// labels a failure. Get-next writes its answer over the name it was given, and a set leaves the
// row's read-back in the value it was given, so both arguments have to be looked at again after
// the call. Successful sets are also checked in g_params, which later steps of the same test then
// see changed.
std::string text_of(const SnmpValue& v) {
    return std::string(reinterpret_cast<const char*>(v.bytes), static_cast<size_t>(v.length));
}

TEST_F(SnmpTest, EveryTableIsInStrictlyIncreasingOrder) {
    // The count is the first index outside the registry and must give null. The loop below stays
    // under it and dereferences every entry unchecked.
    EXPECT_EQ(mib_entry(MIB_SUBTREE_COUNT), nullptr);
    size_t filled = 0;
    for (int i = 0; i < MIB_SUBTREE_COUNT; ++i) {
        const MibEntry* e = mib_entry(i);
        filled += e->count;
        // Starts at 1 because each row is compared with the one before it. Strictly less also
        // rejects two rows with the same name; a table with one row passes without a comparison.
        for (uint32_t k = 1; k < e->count; ++k)
            EXPECT_LT(mibvar_compare(&e->variables[k - 1], &e->variables[k]), 0)
                << "subtree " << i << " row " << k;
    }
    // Empty tables would pass the loop above, so the total number of rows has to exceed a floor as
    // well.
    EXPECT_GT(filled, 150u);
}

TEST_F(SnmpTest, GetNextWalksAcrossSubtreeBorders) {
    struct Case {
        const char* from;
        int status;
        // Null where no name follows; then only the status is checked.
        const char* to;
    };
    const Case cases[] = {
        {"1.3.6.1.2.1.1", 0, "1.3.6.1.2.1.1.1.0"},
        {"1.3", 0, "1.3.6.1.2.1.1.1.0"},
        {"1.3.6.1.2.1.1.1.0", 0, "1.3.6.1.2.1.1.2.0"},
        {"1.3.6.1.2.1.1.7.0", 0, "1.3.6.1.2.1.2.1.0"}, // ifNumber from the kernel
        {"1.3.6.1.2.1.11.29.0", 0, "1.3.6.1.2.1.11.30.0"},
        {"1.3.6.1.2.1.11.30.0", 0, "1.3.6.1.2.1.25.1.1.0"},                   // hrSystemUptime
        {"1.3.6.1.4.1.9157.2.1.17.0", 0, "1.3.6.1.4.1.9157.2.1.18.0"},        // secret (masked)
        {"1.3.6.1.4.1.9157.2.2.2.1.1.1", 0, "1.3.6.1.4.1.9157.2.2.2.1.2.1"},  // pprtError
        {"1.3.6.1.4.1.9157.2.2.2.1.2.1", 0, "1.3.6.1.4.1.9157.2.2.2.1.15.1"}, // port 2 hidden
        {"1.3.6.1.4.1.9157.2.4.1", 0, "1.3.6.1.4.1.9157.2.4.1.0"},
        {"1.3.6.1.4.1.99999", 2, nullptr}, // past every enabled subtree
    };
    for (const Case& c : cases) {
        SnmpOid oid = oid_of(c.from);
        SnmpValue value;
        // The found name replaces the one in oid, which is why the comparison below reads oid.
        EXPECT_EQ(mib_getnext(&oid, &value, 0), c.status) << c.from;
        if (c.to) {
            EXPECT_EQ(dotted(oid), c.to) << c.from;
        }
    }
}

TEST_F(SnmpTest, GetAnswersValuesAndNoSuchNameForHiddenOrSecretRows) {
    struct Case {
        const char* oid;
        int status;
        // Looked at only when the status is 0, so the 0 in the failing rows stands for no type.
        uint8_t type;
    };
    const Case cases[] = {
        {"1.3.6.1.2.1.1.1.0", 0, SNMP_T_OCTETS},
        {"1.3.6.1.2.1.1.3.0", 0, SNMP_T_TIMETICKS},
        {"1.3.6.1.2.1.1.7.0", 0, SNMP_T_INTEGER},
        {"1.3.6.1.2.1.1.2.0", 0, SNMP_T_OID},
        {"1.3.6.1.2.1.1.8.0", 2, 0},
        {"1.3.6.1.2.1.1", 2, 0},
        {"1.3.6.1.4.1.9157.2.4.1.0", 0, SNMP_T_IPADDR},
        {"1.3.6.1.4.1.9157.2.1.18.0", 0, SNMP_T_OCTETS},  // passwd: only whether it is set
        {"1.3.6.1.4.1.9157.2.25.11.0", 0, SNMP_T_OCTETS}, // POP3 password, the same
        {"1.3.6.1.4.1.9157.2.2.2.1.4.2", 2, 0},           // a port the product lacks
        {"1.3.6.1.4.1.9157.2.3.2.1.5.1", 0, SNMP_T_INTEGER},
    };
    for (const Case& c : cases) {
        SnmpOid oid = oid_of(c.oid);
        SnmpValue value;
        ASSERT_EQ(mib_get(&oid, &value, 0), c.status) << c.oid;
        if (c.status == 0) {
            EXPECT_EQ(value.type, c.type) << c.oid;
        }
    }
    SnmpOid oid = oid_of("1.3.6.1.2.1.1.1.0");
    SnmpValue value;
    ASSERT_EQ(mib_get(&oid, &value, 0), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and more text may follow.
    EXPECT_EQ(text_of(value).rfind("QEV NetPort 1U USB Print Server; SN 311202106", 0), 0u)
        << text_of(value);
    oid = oid_of("1.3.6.1.4.1.9157.2.3.2.1.5.1");
    ASSERT_EQ(mib_get(&oid, &value, 0), 0);
    // The last arc of the name counts ports from 1 and the array from 0, so row 1 is lp[0].
    EXPECT_EQ(value.integer, g_params.lp[0].tcp_port);
}

TEST_F(SnmpTest, SetChecksTypeAccessAndValueAndStoresThroughTheParameterStore) {
    SnmpValue value;
    value.type = SNMP_T_OCTETS;
    memcpy(value.bytes, "Ops desk", 8);
    // The bytes are copied without a terminator; the length alone says where the text ends.
    value.length = 8;
    SnmpOid oid = oid_of("1.3.6.1.2.1.1.4.0");
    ASSERT_EQ(mib_set(&oid, &value, 0), SNMP_NO_ERROR);
    EXPECT_STREQ(g_params.sys_contact, "Ops desk");
    EXPECT_EQ(text_of(value), "Ops desk"); // read back

    struct Case {
        const char* oid;
        uint8_t type;
        uint32_t integer;
        int status;
    };
    const Case cases[] = {
        {"1.3.6.1.2.1.1.1.0", SNMP_T_OCTETS, 0, SNMP_READ_ONLY},
        {"1.3.6.1.2.1.1.3.0", SNMP_T_TIMETICKS, 5, SNMP_READ_ONLY},
        {"1.3.6.1.2.1.1.4.0", SNMP_T_NULL, 0, SNMP_BAD_VALUE},
        {"1.3.6.1.2.1.1.4.0", SNMP_T_OID, 0, SNMP_BAD_VALUE},
        {"1.3.6.1.2.1.1.9.0", SNMP_T_INTEGER, 1, SNMP_NO_SUCH_NAME},
        {"1.3.6.1.2.1.2.1.0", SNMP_T_INTEGER, 1, SNMP_READ_ONLY},
        {"1.3.6.1.2.1.11.1.0", SNMP_T_COUNTER, 1, SNMP_READ_ONLY},
        {"1.3.6.1.2.1.11.30.0", SNMP_T_INTEGER, 7, SNMP_BAD_VALUE},
    };
    for (const Case& c : cases) {
        SnmpValue v;
        v.type = c.type;
        v.integer = c.integer;
        // The one octet-string case is aimed at a read-only row, so the content of its single byte
        // does not matter.
        v.length = c.type == SNMP_T_OCTETS ? 1 : 4;
        SnmpOid o = oid_of(c.oid);
        EXPECT_EQ(mib_set(&o, &v, 0), c.status) << c.oid;
    }
    EXPECT_STREQ(g_params.sys_contact, "Ops desk"); // failed sets changed nothing

    // An integer set of a port number is stored as decimal text.
    SnmpValue port;
    port.type = SNMP_T_INTEGER;
    port.integer = 9101;
    port.length = 4;
    oid = oid_of("1.3.6.1.4.1.9157.2.3.2.1.5.1");
    ASSERT_EQ(mib_set(&oid, &port, 0), SNMP_NO_ERROR);
    EXPECT_EQ(g_params.lp[0].tcp_port, 9101);
    // An IpAddress set stores the zero-padded dotted text.
    SnmpValue address;
    address.type = SNMP_T_IPADDR;
    const uint8_t ip[4] = {192, 0, 2, 77};
    memcpy(address.bytes, ip, 4);
    address.length = 4;
    oid = oid_of("1.3.6.1.4.1.9157.2.4.1.0");
    ASSERT_EQ(mib_set(&oid, &address, 0), SNMP_NO_ERROR);
    EXPECT_EQ(memcmp(g_params.ip_addr, ip, 4), 0);
    // The password is settable; a get answers only whether one is set.
    SnmpValue secret;
    oid = oid_of("1.3.6.1.4.1.9157.2.1.18.0");
    // Read before anything is stored, to see the answer for a password that is not set: an empty
    // text.
    ASSERT_EQ(mib_get(&oid, &secret, 0), SNMP_NO_ERROR);
    EXPECT_EQ(text_of(secret), "");
    secret.type = SNMP_T_OCTETS;
    memcpy(secret.bytes, "hunter2", 7);
    secret.length = 7;
    ASSERT_EQ(mib_set(&oid, &secret, 0), SNMP_NO_ERROR);
    EXPECT_STREQ(g_params.passwd, "hunter2");
    EXPECT_EQ(text_of(secret), "*****"); // the answer reads the row back
    // The value now holds the mask from the answer above. Without refilling it, the next set would
    // send five asterisks as the password.
    memcpy(secret.bytes, "hunter2", 7);
    secret.length = 7;
    EXPECT_EQ(mib_set(&oid, &secret, 0), SNMP_NO_ERROR); // the same value again
    ASSERT_EQ(mib_get(&oid, &secret, 0), SNMP_NO_ERROR);
    EXPECT_EQ(text_of(secret), "*****");
}

TEST_F(SnmpTest, AValueTheStoreRefusesIsABadValueAndChangesNothing) {
    struct Case {
        const char* oid;
        const char* text;
    };
    // Both texts are longer than their parameter allows; the first has 20 characters for 16
    // places. The refusal must be whole, so storing a shortened text would be a failure too.
    const Case cases[] = {
        {"1.3.6.1.4.1.9157.2.1.18.0", "twenty-characters-pw"}, // passwd holds 16
        {"1.3.6.1.2.1.1.6.0", "L234567890123456789012345678901234567890123456789012345678901234x"},
    };
    for (const Case& c : cases) {
        SnmpOid oid = oid_of(c.oid);
        SnmpValue before;
        ASSERT_EQ(mib_get(&oid, &before, 0), SNMP_NO_ERROR) << c.oid;
        SnmpValue v;
        v.type = SNMP_T_OCTETS;
        v.length = static_cast<int16_t>(strlen(c.text));
        memcpy(v.bytes, c.text, strlen(c.text));
        EXPECT_EQ(mib_set(&oid, &v, 0), SNMP_BAD_VALUE) << c.oid;
        SnmpValue after;
        ASSERT_EQ(mib_get(&oid, &after, 0), SNMP_NO_ERROR) << c.oid;
        // For the password this compares masks and can only tell set from unset; the check after
        // the loop looks at the parameter itself.
        EXPECT_EQ(text_of(after), text_of(before)) << c.oid;
    }
    // A null pointer and an empty string both count as no password.
    EXPECT_TRUE(!g_params.passwd || !g_params.passwd[0]);
}

TEST_F(SnmpTest, PrinterBrandSwitchesSubtreesOffAndOn) {
    SnmpOid oid = oid_of("1.3.6.1.2.1.43");
    EXPECT_FALSE(mib_entry(MIB_PRINTER)->enabled == 0);
    // Class 1 switches three subtrees together: the printer, the host resources and number 12.
    mib_enable_printer_subtrees(1, false);
    EXPECT_EQ(mib_entry(MIB_PRINTER)->enabled, 0);
    EXPECT_EQ(mib_entry(MIB_HOST_RESOURCES)->enabled, 0);
    EXPECT_EQ(mib_entry(12)->enabled, 0);
    mib_enable_printer_subtrees(1, true);
    EXPECT_NE(mib_entry(MIB_PRINTER)->enabled, 0);
    mib_enable_printer_subtrees(7, false); // other classes change nothing
    EXPECT_NE(mib_entry(MIB_PRINTER)->enabled, 0);
    mib_enable_printer_subtrees(1, false);
    // The switches belong to the registry and not to this test, so it ends by putting each of the
    // three into a fixed state itself.
    mib_subtree_enable(MIB_PRINTER, true);
    mib_subtree_enable(MIB_HOST_RESOURCES, true);
    mib_subtree_enable(12, false);
    (void)oid;
}

TEST_F(SnmpTest, OidTextsEncodeAsBer) {
    struct Case {
        const char* text;
        // The content octets only, without the tag and length in front.
        Bytes content;
    };
    // The first two arcs share one octet: 40 * 1 + 3 = 43 = 0x2B. Larger arcs are split into
    // groups of 7 bits, with the top bit set on all but the last: 9157 = 71 * 128 + 69 gives 0xC7
    // 0x45, and 200 = 1 * 128 + 72 gives 0x81 0x48.
    const Case cases[] = {
        {"1.3.6.1.2.1.1", {0x2B, 6, 1, 2, 1, 1}},
        {"1.3.6.1.4.1.9157.2", {0x2B, 6, 1, 4, 1, 0xC7, 0x45, 2}},
        {"1.3.200", {0x2B, 0x81, 0x48}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oid_bytes(c.text), c.content) << c.text;
}

} // namespace
