// A device root with a one-port product and its parameters loaded, the agent's tables built,
// and helpers that encode SNMPv1 requests and read responses.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../params/param_fixture.h"
#include "codecs/ber.h"
#include "params/params.h"
#include "snmp/agent.h"
#include "snmp/mib.h"

using Bytes = std::vector<uint8_t>;

inline Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes oid_bytes(const char* dotted) {
    uint8_t content[SNMP_OID_MAX];
    size_t n = mib_oid_from_text(dotted, content, sizeof content);
    return Bytes(content, content + n);
}

inline SnmpOid oid_of(const char* dotted) {
    SnmpOid oid;
    oid.length = static_cast<uint8_t>(mib_oid_from_text(dotted, oid.content, SNMP_OID_MAX));
    return oid;
}

// An OID in dotted form ("1.3.6.1 ..."); a malformed tail shows as ".?".
inline std::string dotted(const SnmpOid& oid) {
    std::string out =
        std::to_string(oid.content[0] / 40) + "." + std::to_string(oid.content[0] % 40);
    const uint8_t* p = oid.content + 1;
    const uint8_t* end = oid.content + oid.length;
    while (p < end) {
        uint32_t v;
        if (!ber_next_subid(&p, end, &v)) return out + ".?";
        out += "." + std::to_string(v);
    }
    return out;
}

inline std::string hex(const uint8_t* b, int n) {
    std::string out;
    char pair[4];
    for (int i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, i ? ":%02x" : "%02x", b[i]);
        out += pair;
    }
    return out;
}

// What an agent call answered, as text: "error N", a number, an address, hex octets or the text.
inline std::string shown(int status, const SnmpValue& value) {
    if (status) return "error " + std::to_string(status);
    if (value.type == SNMP_T_IPADDR)
        return std::to_string(value.bytes[0]) + "." + std::to_string(value.bytes[1]) + "." +
               std::to_string(value.bytes[2]) + "." + std::to_string(value.bytes[3]);
    if (value.type == SNMP_T_RAW_OCTETS) return hex(value.bytes, value.length);
    if (value.type == SNMP_T_OCTETS)
        return std::string(reinterpret_cast<const char*>(value.bytes),
                           static_cast<size_t>(value.length));
    return std::to_string(static_cast<int32_t>(value.integer));
}

// What get answers for `dotted_oid`, as shown().
inline std::string get(const char* dotted_oid) {
    SnmpOid oid = oid_of(dotted_oid);
    SnmpValue value;
    int status = mib_get(&oid, &value, 0);
    return shown(status, value);
}

// A set of a value of `type`: `integer` for SNMP_T_INTEGER, else `length` bytes; the status.
// `answer`, when given, gets the value as the set left it.
inline int set_value(const char* dotted_oid, uint8_t type, const void* bytes, int length,
                     int integer = 0, SnmpValue* answer = nullptr) {
    SnmpOid oid = oid_of(dotted_oid);
    SnmpValue value;
    value.type = type;
    if (type == SNMP_T_INTEGER) {
        value.integer = static_cast<uint32_t>(integer);
        value.length = 4;
    } else {
        memcpy(value.bytes, bytes, static_cast<size_t>(length));
        value.length = static_cast<int16_t>(length);
    }
    int status = mib_set(&oid, &value, 0);
    if (answer) *answer = value;
    return status;
}

inline int set_integer(const char* dotted_oid, int v) {
    return set_value(dotted_oid, SNMP_T_INTEGER, nullptr, 0, v);
}

// Every OID a get-next walk returns from `from` while it stays below `prefix`. `values`, when
// given, gets each one's value as shown(); `end_status`, the status of the get-next that ended
// the walk.
inline std::vector<std::string> walk(const char* from, const std::string& prefix,
                                     std::vector<std::string>* values = nullptr,
                                     int* end_status = nullptr) {
    std::vector<std::string> out;
    SnmpOid oid = oid_of(from);
    SnmpValue value;
    int status;
    while ((status = mib_getnext(&oid, &value, 0)) == SNMP_NO_ERROR && out.size() < 5000) {
        std::string name = dotted(oid);
        if (name.compare(0, prefix.size(), prefix) != 0) break;
        out.push_back(name);
        if (values) values->push_back(shown(status, value));
    }
    if (end_status) *end_status = status;
    return out;
}

inline Bytes integer(int v) {
    uint8_t out[8];
    size_t n = ber_encode_integer(out, SNMP_T_INTEGER, static_cast<uint32_t>(v));
    return Bytes(out, out + n);
}

inline Bytes octets(const std::string& s) {
    return tlv(SNMP_T_OCTETS, Bytes(s.begin(), s.end()));
}

struct Varbind {
    const char* oid;
    Bytes value; // encoded value (NULL when empty)
};

inline Bytes request(uint8_t pdu, const std::string& community,
                     const std::vector<Varbind>& varbinds, int version = 0) {
    Bytes list;
    for (const Varbind& v : varbinds) {
        Bytes value = v.value.empty() ? Bytes{0x05, 0x00} : v.value;
        list = cat({list, tlv(0x30, cat({tlv(SNMP_T_OID, oid_bytes(v.oid)), value}))});
    }
    Bytes body = cat({integer(4711), integer(0), integer(0), tlv(0x30, list)});
    return tlv(0x30, cat({integer(version), octets(community), tlv(pdu, body)}));
}

// What a response holds, read with the codec.
struct Response {
    bool ok = false;
    int32_t request_id = 0;
    uint32_t error_status = 0;
    uint32_t error_index = 0;
    std::vector<std::pair<Bytes, SnmpValue>> varbinds;
};

inline bool read_header(const uint8_t** p, const uint8_t* end, uint8_t tag, uint32_t* length) {
    if (*p >= end || **p != tag) return false;
    size_t k = ber_decode_length(*p + 1, static_cast<size_t>(end - *p - 1), length);
    if (!k) return false;
    *p += 1 + k;
    return *length <= static_cast<size_t>(end - *p);
}

inline Response parse_response(const uint8_t* data, size_t length) {
    Response r;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    uint32_t n, v;
    if (!read_header(&p, end, 0x30, &n)) return r;
    p += ber_decode_integer(p, end - p, &v, nullptr);
    size_t size = 17;
    uint8_t community[17];
    p += ber_decode_string(p, end - p, community, &size);
    if (!read_header(&p, end, SNMP_PDU_RESPONSE, &n)) return r;
    p += ber_decode_integer(p, end - p, &v, nullptr);
    r.request_id = static_cast<int32_t>(v);
    p += ber_decode_integer(p, end - p, &r.error_status, nullptr);
    p += ber_decode_integer(p, end - p, &r.error_index, nullptr);
    if (!read_header(&p, end, 0x30, &n)) return r;
    while (p < end) {
        if (!read_header(&p, end, 0x30, &n)) return r;
        SnmpValue name, value;
        size_t used = ber_decode_oid(p, end - p, &name);
        if (!used) return r;
        p += used;
        used = ber_decode_value(p, end - p, &value);
        if (!used) return r;
        p += used;
        r.varbinds.push_back({Bytes(name.bytes, name.bytes + name.length), value});
    }
    r.ok = true;
    return r;
}

class SnmpTest : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        use_template("usb1");
        load_device();
        snmp_init();
        memset(g_snmp_counters, 0, sizeof g_snmp_counters);
        for (int i = 0; i < MIB_SUBTREE_COUNT; ++i)
            subtrees_[i] = *mib_entry(i);
    }
    // The subtrees go back as set up: one a test switched on or off, or gave operations of a
    // printer's own, would otherwise answer so in the tests after it.
    void TearDown() override {
        for (int i = 0; i < MIB_SUBTREE_COUNT; ++i)
            *mib_entry(i) = subtrees_[i];
        DeviceRoot::TearDown();
    }

    // Runs one datagram through the agent; the response, or ok = false when none was built.
    // cut_bytes: the datagram is the start of one that much longer.
    Response exchange(const Bytes& datagram, size_t cut_bytes = 0) {
        static SnmpMessage message;
        message.data = datagram.data();
        message.length = datagram.size();
        message.cut_bytes = cut_bytes;
        message.transport = SNMP_TRANSPORT_UDP;
        message.socket = nullptr;
        snmp_handle_message(&message);
        if (!message.encoded_length) return Response{};
        return parse_response(message.encoded, message.encoded_length);
    }

  private:
    MibEntry subtrees_[MIB_SUBTREE_COUNT]{};
};
