// Sets of a value whose ASN.1 type is not the row's: every writable row of every table, with
// every other type, answers badValue and changes nothing; numbers wider than 32 bits likewise.
#include <cstring>
#include <string>

#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

// One encoded value of each type the decoder takes. Numbers are 0 and the texts "1": the values
// that turn a switch off or on, or empty a text when read as the wrong kind.
struct WireValue {
    const char* name;
    uint8_t type;
    Bytes encoded;
};
const WireValue kWireValues[] = {
    {"INTEGER", SNMP_T_INTEGER, {0x02, 0x01, 0x00}},
    {"OCTET STRING", SNMP_T_OCTETS, {0x04, 0x01, '1'}},
    {"NULL", SNMP_T_NULL, {0x05, 0x00}},
    {"OBJECT IDENTIFIER", SNMP_T_OID, {0x06, 0x03, 0x2B, 0x06, 0x01}},
    {"tag 0x19", SNMP_T_RAW_OCTETS, {0x19, 0x01, '1'}},
    {"IpAddress", SNMP_T_IPADDR, {0x40, 0x04, 192, 0, 2, 99}},
    {"Counter", SNMP_T_COUNTER, {0x41, 0x01, 0x00}},
    {"Gauge", SNMP_T_GAUGE, {0x42, 0x01, 0x00}},
    {"TimeTicks", SNMP_T_TIMETICKS, {0x43, 0x01, 0x00}},
    {"Unsigned", SNMP_T_UNSIGNED, {0x47, 0x01, 0x00}},
};

// The tag a row has on the wire: texts and raw octets are OCTET STRINGs.
uint8_t wire_tag(uint8_t declared) {
    if (declared == SNMP_T_TEXT || declared == SNMP_T_RAW_OCTETS) return SNMP_T_OCTETS;
    return declared;
}

Bytes set_request(const std::string& community, const Bytes& oid, const Bytes& value) {
    Bytes varbind = tlv(0x30, cat({tlv(SNMP_T_OID, oid), value}));
    Bytes body = cat({integer(4711), integer(0), integer(0), tlv(0x30, varbind)});
    return tlv(0x30, cat({integer(0), octets(community), tlv(SNMP_PDU_SET, body)}));
}

std::string shown(const SnmpValue& v, int status) {
    std::string out = std::to_string(status) + "/" + std::to_string(v.type) + ":";
    if (v.type == SNMP_T_OCTETS || v.type == SNMP_T_RAW_OCTETS || v.type == SNMP_T_IPADDR ||
        v.type == SNMP_T_OID)
        return out + std::string(reinterpret_cast<const char*>(v.bytes),
                                 v.length > 0 ? static_cast<size_t>(v.length) : 0);
    return out + std::to_string(v.integer);
}

class SetTypeTest : public SnmpTest {
  protected:
    // What a set could change: the parameter file, the listing, the after-action code and
    // the row's own value.
    std::string state(MibVar* var) {
        static char listing[64 * 1024];
        params_list(listing, sizeof listing, 1);
        SnmpValue v;
        int status = mibvar_get_value(var, &v);
        return read_file("/etc/params.dat") + listing + std::to_string(g_snmp_after_action) +
               shown(v, status);
    }

    Response send(const std::string& community, const Bytes& oid, const Bytes& value) {
        return exchange(set_request(community, oid, value));
    }
};

TEST_F(SetTypeTest, EveryWritableRowRefusesEveryOtherTypeAndChangesNothing) {
    int through_agent = 0, direct = 0;
    for (int i = 0; MibEntry* entry = mib_entry(i); ++i) {
        for (uint32_t k = 0; k < entry->count; ++k) {
            MibVar* var = &entry->variables[k];
            if (var->access == MIB_READ_ONLY || !var->value) continue;
            const char* name = var->name ? var->name : "(unnamed)";
            Bytes oid(entry->oid, entry->oid + entry->oid_length);
            oid.insert(oid.end(), var->sub, var->sub + var->sub_length);
            // A row the agent sets now goes through the whole message path; rows of
            // subtrees that are off or rows the product hides are set directly.
            bool reachable =
                entry->enabled && entry->ops->set == mib_generic_set && var->access != MIB_HIDDEN;
            // The type a set takes is the one a get answers.
            SnmpValue now;
            if (mibvar_get_value(var, &now) == SNMP_NO_ERROR) {
                EXPECT_EQ(now.type, wire_tag(var->type)) << name << " answers another type";
            }
            for (const WireValue& w : kWireValues) {
                if (w.type == wire_tag(var->type)) continue;
                std::string before = state(var);
                if (reachable) {
                    Response r = send("vostek", oid, w.encoded);
                    ASSERT_TRUE(r.ok) << name << " " << w.name;
                    EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_BAD_VALUE))
                        << name << " " << w.name;
                    EXPECT_EQ(r.error_index, 1u) << name << " " << w.name;
                    ++through_agent;
                } else {
                    SnmpValue value;
                    ASSERT_EQ(ber_decode_value(w.encoded.data(), w.encoded.size(), &value),
                              w.encoded.size());
                    EXPECT_EQ(mibvar_set_value(var, &value), SNMP_BAD_VALUE)
                        << name << " " << w.name;
                    ++direct;
                }
                EXPECT_TRUE(state(var) == before) << name << " changed by " << w.name;
            }
        }
    }
    // The private subtree alone has well over a hundred rows the agent sets.
    EXPECT_GT(through_agent, 1000);
    EXPECT_GT(direct, 1000);
}

TEST_F(SetTypeTest, AnIntegerNeitherSetsNorRemovesThePassword) {
    ASSERT_EQ(params_set("passwd", "hunter22"), 0);
    const Bytes passwd = oid_bytes("1.3.6.1.4.1.9157.2.1.18.0");
    for (int number : {12345, 0}) {
        Response r = send("hunter22", passwd, integer(number));
        ASSERT_TRUE(r.ok) << number;
        EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_BAD_VALUE)) << number;
        EXPECT_STREQ(g_params.passwd, "hunter22") << number;
    }
    // The right type still sets it.
    Response r = send("hunter22", passwd, octets("s3cret"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, 0u);
    EXPECT_STREQ(g_params.passwd, "s3cret");
}

TEST_F(SetTypeTest, ANumberWiderThan32BitsIsABadValue) {
    const Bytes tcp_port = oid_bytes("1.3.6.1.4.1.9157.2.3.2.1.5.1"); // lp1_tcp_port
    int32_t port = g_params.lp[0].tcp_port;
    struct Case {
        const char* what;
        Bytes value;
    };
    const Case cases[] = {
        // 2^32 + 9100 would be stored as 9100.
        {"5-byte INTEGER", {0x02, 0x05, 0x01, 0x00, 0x00, 0x23, 0x8C}},
        {"5-byte INTEGER behind 0x00", {0x02, 0x05, 0x00, 0x00, 0x00, 0x23, 0x8C}},
        {"empty INTEGER", {0x02, 0x00}},
    };
    for (const Case& c : cases) {
        Response r = send("vostek", tcp_port, c.value);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_BAD_VALUE)) << c.what;
        EXPECT_EQ(g_params.lp[0].tcp_port, port) << c.what;
    }
    // Once the number fits, the row takes it.
    Response r = send("vostek", tcp_port, integer(9107));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, 0u);
    EXPECT_EQ(g_params.lp[0].tcp_port, 9107);
}

} // namespace
