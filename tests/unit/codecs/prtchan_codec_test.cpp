/*
 * Tests the codec that turns an SNMP name and its optional value into a compact byte form and
 * back. A name is a two-byte count followed by its arcs; a value is a code byte with two length
 * bits, a length byte and the content. The helpers build stored names and values, varbind() runs
 * the encoder on them, and the tests compare the bytes or feed them to the two decoders. Encoding
 * and decoding are first checked against fixed bytes, then against each other in round trips. Both
 * directions report failure as 0 bytes, and the tests share no changeable state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ber.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<uint32_t>;

// Turns bytes into text such as "2B 06 ", so that a failed comparison shows both sides readably.
std::string hex(const Bytes& b) {
    std::string s;
    // Two digits, a blank and the closing NUL.
    char part[4];
    for (uint8_t byte : b) {
        snprintf(part, sizeof part, "%02X ", byte);
        s += part;
    }
    return s;
}

// Copies the first n bytes into a heap block of just that size, so that a memory checker can
// notice a decoder reading past its input. For n = 0 one byte is allocated to keep the pointer
// valid, and nothing is copied. n must not exceed the size of the source.
std::unique_ptr<uint8_t[]> exact(const Bytes& bytes, size_t n) {
    auto copy = std::make_unique<uint8_t[]>(n ? n : 1);
    if (n) memcpy(copy.get(), bytes.data(), n);
    return copy;
}

// Stored BER form of an OID given by its arcs (sub-identifiers below 2^28).
SnmpOid stored(const Arcs& arcs) {
    // BER joins the first two arcs into one number, 40 times the first plus the second: 1.3
    // becomes 43, stored as 0x2B, and 2.100 becomes 180. A lone first arc counts as if 0 followed
    // it, and an empty list gives a name of length 0.
    SnmpOid oid;
    size_t n = 0;
    if (!arcs.empty())
        n += ber_encode_subid(arcs[0] * 40 + (arcs.size() > 1 ? arcs[1] : 0), oid.content + n);
    for (size_t k = 2; k < arcs.size(); ++k)
        n += ber_encode_subid(arcs[k], oid.content + n);
    oid.length = static_cast<uint8_t>(n);
    return oid;
}

Bytes content_of(const SnmpOid& oid) {
    return Bytes(oid.content, oid.content + oid.length);
}

// Encodes into a roomy buffer and returns just the bytes written. A null value yields the name
// alone, and a refusal comes back as an empty vector, which tests must tell apart from a real
// result.
Bytes varbind(const SnmpOid& oid, const SnmpValue* value, int code) {
    uint8_t out[2048];
    size_t n = prtchan_encode_varbind(out, sizeof out, &oid, value, code);
    return Bytes(out, out + n);
}

// Takes the 32 bits as they are, so a negative number is passed as its two's complement:
// 0xFFFFFFFF for -1.
SnmpValue integer_value(uint32_t number) {
    SnmpValue v;
    v.type = SNMP_T_INTEGER;
    v.length = 4;
    v.integer = number;
    return v;
}

// Copies without a bounds check, so the caller must stay within the room of the value; the longest
// one used here has SNMP_VALUE_MAX bytes. An empty list leaves just the type and a length of 0.
SnmpValue octets(const Bytes& bytes) {
    SnmpValue v;
    v.type = SNMP_T_OCTETS;
    v.length = static_cast<int16_t>(bytes.size());
    if (!bytes.empty()) memcpy(v.bytes, bytes.data(), bytes.size());
    return v;
}

// Holds the arc 9157, which needs more than one byte in both the stored and the compact form.
const Arcs kAlertColumn = {1, 3, 6, 1, 4, 1, 9157, 4, 1, 1, 1, 1};

// ---- names ----

TEST(PrtchanName, CompactForm) {
    // The count covers what follows it. The joined first number and the later arcs are written
    // alike: below 128 as one byte, up to 65535 as 0x82 and two bytes, above that as 0x84 and
    // four. So 9157 = 0x23C5 becomes 82 23 C5, 70000 becomes 84 00 01 11 70, and the 180 of 2.100
    // becomes 82 00 B4.
    struct Case {
        const char* what;
        Arcs arcs;
        Bytes out;
    };
    const Case cases[] = {
        {"first byte as stored", {1, 3, 6, 1, 2, 1}, {0x00, 0x05, 0x2B, 6, 1, 2, 1}},
        {"enterprise number in two bytes",
         {1, 3, 6, 1, 4, 1, 9157, 4},
         {0x00, 0x09, 0x2B, 6, 1, 4, 1, 0x82, 0x23, 0xC5, 4}},
        {"128 takes the two-byte form", {1, 3, 128}, {0x00, 0x04, 0x2B, 0x82, 0x00, 0x80}},
        {"65536 and above take four bytes",
         {1, 3, 70000},
         {0x00, 0x06, 0x2B, 0x84, 0x00, 0x01, 0x11, 0x70}},
        {"relative name 2.x", {0, 2, 5, 1}, {0x00, 0x03, 2, 5, 1}},
        {"first byte of 128 and above", {2, 100, 3}, {0x00, 0x04, 0x82, 0x00, 0xB4, 3}},
        {"empty name", {}, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SnmpOid oid = stored(c.arcs);
        EXPECT_EQ(hex(varbind(oid, nullptr, 0)), hex(c.out)) << c.what;
    }
}

TEST(PrtchanName, RoundTrips) {
    // The arcs sit on both sides of the borders of the two forms: 127 and 128 for one byte, 65535
    // and 65536 for two, and 2^28 - 1 as the largest that fits four BER groups.
    const Arcs cases[] = {
        {1, 3},
        {1, 3, 6, 1, 2, 1, 1, 5, 0},
        kAlertColumn,
        {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 4, 2, 1, 1, 3, 3, 0},
        {1, 3, 127, 128, 255, 256, 65535, 65536, (1u << 28) - 1},
        {0, 0},
        {0, 39, 1},
        {2, 999, 5},
    };
    for (const Arcs& arcs : cases) {
        SnmpOid oid = stored(arcs);
        Bytes wire = varbind(oid, nullptr, 0);
        ASSERT_FALSE(wire.empty());
        auto in = exact(wire, wire.size());
        SnmpOid back;
        // The decoder returns the number of bytes it used, which must be the whole name here.
        ASSERT_EQ(prtchan_decode_oid(in.get(), wire.size(), &back), wire.size()) << hex(wire);
        EXPECT_EQ(back.tag, SNMP_T_OID);
        EXPECT_EQ(content_of(back), content_of(oid)) << hex(wire);
    }
}

TEST(PrtchanName, SubIdentifiersBeyond28Bits) {
    // A printer may name arcs up to 32 bits; they come back as five BER groups.
    const Bytes wire{0x00, 0x06, 0x2B, 0x84, 0xFF, 0xFF, 0xFF, 0xFF};
    SnmpOid oid;
    ASSERT_EQ(prtchan_decode_oid(wire.data(), wire.size(), &oid), wire.size());
    // 32 bits split into 4 and four times 7: the top group 1111 gives 8F, three full groups give
    // FF, and the last one, without the continuation bit, gives 7F.
    EXPECT_EQ(hex(content_of(oid)), hex({0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(hex(varbind(oid, nullptr, 0)), hex(wire));
}

// The decoder takes more forms than the encoder writes: leads 0x81 and 0x83 are read as well. 81
// 80 is arc 128, stored as 81 00, and 83 00 23 C5 is 9157, stored as C7 45. Leads 0x80 and 0x85,
// an arc that runs past the count and a count that runs past the input are refused.
TEST(PrtchanName, DecodingForms) {
    struct Case {
        const char* what;
        Bytes in;
        // The count plus its own two bytes, or 0 for a refusal. Input behind the counted bytes is
        // left alone.
        size_t used;
        Bytes ber;
    };
    const Case cases[] = {
        {"one-byte lead", {0x00, 0x03, 0x2B, 0x81, 0x80}, 5, {0x2B, 0x81, 0x00}},
        {"three-byte lead", {0x00, 0x05, 0x2B, 0x83, 0x00, 0x23, 0xC5}, 7, {0x2B, 0xC7, 0x45}},
        {"upper bits of the length are not part of it", {0xFC, 0x01, 0x2B}, 3, {0x2B}},
        {"only the counted bytes", {0x00, 0x02, 0x2B, 6, 1}, 4, {0x2B, 6}},
        {"relative name", {0x00, 0x03, 3, 2, 1}, 5, {3, 2, 1}},
        {"empty", {0x00, 0x00}, 2, {}},
        {"lead 0x80", {0x00, 0x03, 0x2B, 0x80, 5}, 0, {}},
        {"lead 0x85", {0x00, 0x07, 0x2B, 0x85, 0, 0, 0, 0, 1}, 0, {}},
        {"lead runs past the name", {0x00, 0x03, 0x2B, 0x82, 0x01, 0x00}, 0, {}},
        {"name longer than the bytes", {0x00, 0x05, 0x2B, 6}, 0, {}},
        {"no length", {0x00}, 0, {}},
    };
    for (const Case& c : cases) {
        auto in = exact(c.in, c.in.size());
        SnmpOid oid;
        // A mark that shows whether a refused name still changed the result.
        oid.length = 9;
        EXPECT_EQ(prtchan_decode_oid(in.get(), c.in.size(), &oid), c.used) << c.what;
        if (c.used) {
            EXPECT_EQ(hex(content_of(oid)), hex(c.ber)) << c.what;
        } else {
            EXPECT_EQ(oid.length, 9) << c.what << ": untouched";
        }
    }
}

TEST(PrtchanName, TooLongForTheStoredForm) {
    // Starts with the joined first number; the loop adds SNMP_OID_MAX one-byte arcs, which makes
    // one stored byte too many.
    Bytes wire{0x00, 0x00, 0x2B};
    for (size_t k = 1; k < SNMP_OID_MAX + 1; ++k)
        wire.push_back(5);
    // The count leaves out its own two bytes and has to be set again after a byte is removed.
    wire[1] = static_cast<uint8_t>(wire.size() - 2);
    SnmpOid oid;
    EXPECT_EQ(prtchan_decode_oid(wire.data(), wire.size(), &oid), 0u);
    wire.pop_back();
    wire[1] = static_cast<uint8_t>(wire.size() - 2);
    EXPECT_EQ(prtchan_decode_oid(wire.data(), wire.size(), &oid), wire.size());
    // Exactly SNMP_OID_MAX bytes still fit, so the limit itself belongs to the valid range.
    EXPECT_EQ(oid.length, SNMP_OID_MAX);
}

TEST(PrtchanName, MalformedStoredNameIsNotSent) {
    SnmpOid oid = stored({1, 3, 6});
    // The continuation bit is set but no byte follows, so the arc has no end within the stored
    // length.
    oid.content[oid.length++] = 0x81; // a group that never ends
    uint8_t out[64];
    EXPECT_EQ(prtchan_encode_varbind(out, sizeof out, &oid, nullptr, 0), 0u);
    // A length above the array's limit must be refused before the content is walked, or the
    // encoder would read past the array.
    oid.length = SNMP_OID_MAX + 1;
    EXPECT_EQ(prtchan_encode_varbind(out, sizeof out, &oid, nullptr, 0), 0u);
}

// ---- values in a varbind ----

TEST(PrtchanVarbind, ValueByCode) {
    struct Case {
        const char* what;
        SnmpValue value;
        int code;
        Bytes out; // behind the name
    };
    // No length is given for this type: the encoder takes the bytes up to the NUL, which makes 5
    // for "toner".
    SnmpValue text;
    text.type = SNMP_T_TEXT;
    strcpy(reinterpret_cast<char*>(text.bytes), "toner");
    // Numbers are written in as few bytes as keep their meaning, and 0 takes none. Code 4 is
    // unsigned, so 255 is the single byte FF. Code 8 is signed, so 128 needs 00 80, because 80
    // alone would mean -128, and -129 needs FF 7F. Codes 0, 5, 12 and 24 leave the name without a
    // value, which is not an error.
    const Case cases[] = {
        {"unsigned 0 is empty", integer_value(0), 4, {0x04, 0x00}},
        {"unsigned 1", integer_value(1), 4, {0x04, 0x01, 0x01}},
        {"unsigned 255", integer_value(255), 4, {0x04, 0x01, 0xFF}},
        {"unsigned 256", integer_value(256), 4, {0x04, 0x02, 0x01, 0x00}},
        {"unsigned top bit", integer_value(0x80000000), 4, {0x04, 0x04, 0x80, 0, 0, 0}},
        {"signed 0 is empty", integer_value(0), 8, {0x08, 0x00}},
        {"signed -1", integer_value(0xFFFFFFFF), 8, {0x08, 0x01, 0xFF}},
        {"signed 127", integer_value(127), 8, {0x08, 0x01, 0x7F}},
        {"signed 128", integer_value(128), 8, {0x08, 0x02, 0x00, 0x80}},
        {"signed -128", integer_value(0xFFFFFF80), 8, {0x08, 0x01, 0x80}},
        {"signed -129", integer_value(0xFFFFFF7F), 8, {0x08, 0x02, 0xFF, 0x7F}},
        {"signed minimum", integer_value(0x80000000), 8, {0x08, 0x04, 0x80, 0, 0, 0}},
        {"code 32 integer", integer_value(300), 32, {0x20, 0x02, 0x01, 0x2C}},
        {"code 16 bytes", octets({'a', 0, 'c'}), 16, {0x10, 0x03, 'a', 0, 'c'}},
        {"code 20 bytes", octets({}), 20, {0x14, 0x00}},
        {"code 16 text", text, 16, {0x10, 0x05, 't', 'o', 'n', 'e', 'r'}},
        {"code 12 writes no value", octets({'x'}), 12, {}},
        {"code 0 writes no value", octets({'x'}), 0, {}},
        {"code 24 writes no value", octets({'x'}), 24, {}},
        {"code 5 writes no value", integer_value(3), 5, {}},
    };
    SnmpOid oid = stored({1, 3, 6});
    // The name alone, used to cut it off the front of each result so that the table can list just
    // the value bytes.
    const Bytes name = varbind(oid, nullptr, 0);
    for (const Case& c : cases) {
        Bytes out = varbind(oid, &c.value, c.code);
        // Has to stop the test here: a shorter result would make the ranges below run past its
        // end.
        ASSERT_GE(out.size(), name.size()) << c.what;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + name.size()), name) << c.what;
        EXPECT_EQ(hex(Bytes(out.begin() + name.size(), out.end())), hex(c.out)) << c.what;
    }
}

TEST(PrtchanVarbind, TenBitValueLength) {
    SnmpOid oid = stored({1, 3});
    SnmpValue long_value = octets(Bytes(SNMP_VALUE_MAX, 0x33));
    Bytes out = varbind(oid, &long_value, 16);
    ASSERT_EQ(out.size(), 3 + 2 + SNMP_VALUE_MAX); // name 00 01 2B, then the value
    // The length has ten bits. Its top two sit in the low bits of the code byte and the other
    // eight in the next byte, so 512 = 0x200 gives 12 00. Codes are multiples of 4 for this
    // reason.
    EXPECT_EQ(out[3], 0x10 | 0x02);                // 512 = 0x200
    EXPECT_EQ(out[4], 0x00);
    SnmpValue bad = octets({1});
    // A negative length refuses the whole varbind; not even the name is returned.
    bad.length = -3;
    EXPECT_TRUE(varbind(oid, &bad, 16).empty());
}

TEST(PrtchanVarbind, NothingWrittenBeyondCapacity) {
    SnmpOid oid = stored(kAlertColumn);
    SnmpValue value = octets(Bytes(40, 'v'));
    const Bytes whole = varbind(oid, &value, 16);
    ASSERT_FALSE(whole.empty());
    // Tries each size that is too small, so the limit is met in the name, in the value's two
    // leading bytes and in its content. The buffer has just that size, which lets a memory checker
    // notice a write beyond it.
    for (size_t capacity = 0; capacity < whole.size(); ++capacity) {
        auto out = std::make_unique<uint8_t[]>(capacity ? capacity : 1);
        EXPECT_EQ(prtchan_encode_varbind(out.get(), capacity, &oid, &value, 16), 0u) << capacity;
    }
    auto out = std::make_unique<uint8_t[]>(whole.size());
    // A buffer that fits exactly is enough; no spare byte is needed.
    EXPECT_EQ(prtchan_encode_varbind(out.get(), whole.size(), &oid, &value, 16), whole.size());
}

// ---- decoding values ----

struct DecodeCase {
    const char* what;
    Bytes in;
    uint8_t type;
    // Compared for integers only; the byte list serves strings and OIDs, and NULL is checked by
    // its length of 0.
    uint32_t integer;
    Bytes bytes;
};

TEST(PrtchanValue, DecodingByCode) {
    // In a code 0 value the first two arcs stand as separate bytes, unlike in a name. They are
    // replaced by 2B whatever they say, so 2 9 7 is stored as 2B 07, and fewer than two bytes give
    // NULL. Code 4 keeps the last four bytes of a longer number. Code 32 comes back as a string
    // even though the encoder writes integers with it: 300 returns as the bytes 01 2C.
    const DecodeCase cases[] = {
        {"code 0 OID",
         {0x00, 0x08, 1, 3, 6, 1, 4, 0x82, 0x23, 0xC5},
         SNMP_T_OID,
         0,
         {0x2B, 6, 1, 4, 0xC7, 0x45}},
        {"code 0 always under 1.3", {0x00, 0x03, 2, 9, 7}, SNMP_T_OID, 0, {0x2B, 7}},
        {"code 0 with only the arcs", {0x00, 0x02, 1, 3}, SNMP_T_OID, 0, {0x2B}},
        {"code 0 too short", {0x00, 0x01, 1}, SNMP_T_NULL, 0, {}},
        {"code 0 empty", {0x00, 0x00}, SNMP_T_NULL, 0, {}},
        {"code 4 unsigned", {0x04, 0x02, 0x01, 0x00}, SNMP_T_INTEGER, 256, {}},
        {"code 4 top bit", {0x04, 0x01, 0xFF}, SNMP_T_INTEGER, 255, {}},
        {"code 4 four bytes", {0x04, 0x04, 0xFF, 0xFF, 0xFF, 0xFE}, SNMP_T_INTEGER, 0xFFFFFFFE, {}},
        {"code 4 keeps the last four", {0x04, 0x05, 9, 0, 0, 0, 7}, SNMP_T_INTEGER, 7, {}},
        {"code 4 empty", {0x04, 0x00}, SNMP_T_INTEGER, 0, {}},
        {"code 8 negative", {0x08, 0x01, 0xFF}, SNMP_T_INTEGER, 0xFFFFFFFF, {}},
        {"code 8 -128", {0x08, 0x01, 0x80}, SNMP_T_INTEGER, 0xFFFFFF80, {}},
        {"code 8 positive", {0x08, 0x02, 0x00, 0x80}, SNMP_T_INTEGER, 128, {}},
        {"code 8 empty", {0x08, 0x00}, SNMP_T_INTEGER, 0, {}},
        {"code 12 string", {0x0C, 0x02, 'o', 'k'}, SNMP_T_OCTETS, 0, {'o', 'k'}},
        {"code 16 string", {0x10, 0x01, 0x00}, SNMP_T_OCTETS, 0, {0x00}},
        {"code 20 string", {0x14, 0x00}, SNMP_T_OCTETS, 0, {}},
        {"code 32 string", {0x20, 0x02, 0x01, 0x2C}, SNMP_T_OCTETS, 0, {0x01, 0x2C}},
        {"code 24 NULL", {0x18, 0x01, 0x55}, SNMP_T_NULL, 0, {}},
        {"code 28 NULL", {0x1C, 0x00}, SNMP_T_NULL, 0, {}},
    };
    for (const DecodeCase& c : cases) {
        auto in = exact(c.in, c.in.size());
        // Filled with another type and number beforehand, so a decoder that leaves a field unset
        // is caught.
        SnmpValue v = integer_value(0x5A5A);
        v.type = SNMP_T_GAUGE;
        ASSERT_EQ(prtchan_decode_value(in.get(), c.in.size(), &v), c.in.size()) << c.what;
        EXPECT_EQ(v.type, c.type) << c.what;
        if (c.type == SNMP_T_INTEGER) {
            EXPECT_EQ(v.length, 4) << c.what;
            EXPECT_EQ(v.integer, c.integer) << c.what;
        } else if (c.type == SNMP_T_NULL) {
            EXPECT_EQ(v.length, 0) << c.what;
        } else {
            EXPECT_EQ(hex(Bytes(v.bytes, v.bytes + v.length)), hex(c.bytes)) << c.what;
        }
        if (c.type == SNMP_T_OCTETS) {
            // One NUL is stored behind the counted bytes and is not part of the length, so the
            // content can also be used as a C string.
            EXPECT_EQ(v.bytes[v.length], 0) << c.what << ": NUL behind";
        }
    }
}

TEST(PrtchanValue, OtherCodesLeaveTheValue) {
    // The low two bits of these codes are zero, so the length is the 2 in the next byte. The value
    // is stepped over, as the full return count shows, while the caller's old value stays; a
    // caller has to reset it first if stale data would matter.
    for (uint8_t code : {36, 40, 44, 0xF8, 0xFC}) {
        const Bytes in{code, 0x02, 0x01, 0x02};
        SnmpValue v = octets({'k', 'e', 'e', 'p'});
        EXPECT_EQ(prtchan_decode_value(in.data(), in.size(), &v), in.size()) << int(code);
        EXPECT_EQ(v.type, SNMP_T_OCTETS);
        EXPECT_EQ(Bytes(v.bytes, v.bytes + v.length), (Bytes{'k', 'e', 'e', 'p'}));
    }
}

TEST(PrtchanValue, TenBitLengthAndLimits) {
    // 300 is 0x12C: the 1 goes into the code byte, which becomes 0x11, and 2C follows.
    Bytes in{0x10 | 0x01, 0x2C}; // 300 bytes
    in.insert(in.end(), 300, 'w');
    SnmpValue v;
    ASSERT_EQ(prtchan_decode_value(in.data(), in.size(), &v), in.size());
    EXPECT_EQ(v.length, 300);

    Bytes largest{0x10 | 0x01, 0xFF}; // 511 bytes leave room for the NUL
    largest.insert(largest.end(), 511, 'w');
    EXPECT_EQ(prtchan_decode_value(largest.data(), largest.size(), &v), largest.size());
    EXPECT_EQ(v.length, 511);

    // 512 bytes are one too many for the decoder because of the NUL, although the encoder sends a
    // value that long. The failure returns 0 and turns the value into NULL.
    Bytes too_long{0x10 | 0x02, 0x00};
    too_long.insert(too_long.end(), 512, 'w');
    EXPECT_EQ(prtchan_decode_value(too_long.data(), too_long.size(), &v), 0u);
    EXPECT_EQ(v.type, SNMP_T_NULL);

    // The count is right but the arc lead 0x85 is not valid. Here too the old integer is replaced
    // by NULL, whereas prtchan_decode_oid leaves its result untouched when it fails.
    const Bytes bad_oid{0x00, 0x04, 1, 3, 0x85, 1};
    v = integer_value(4);
    EXPECT_EQ(prtchan_decode_value(bad_oid.data(), bad_oid.size(), &v), 0u);
    EXPECT_EQ(v.type, SNMP_T_NULL);
}

TEST(PrtchanValue, EveryPrefixFails) {
    Bytes long_string{0x10 | 0x01, 0x04};
    long_string.insert(long_string.end(), 260, 's');
    const Bytes wholes[] = {
        {0x00, 0x08, 1, 3, 6, 1, 4, 0x82, 0x23, 0xC5},
        {0x04, 0x04, 0x80, 0, 0, 0},
        {0x08, 0x01, 0xFF},
        {0x10, 0x03, 'a', 'b', 'c'},
        {0x18, 0x00},
        long_string,
    };
    // Cuts each value at every point short of its end, including no bytes at all. The name decoder
    // reads its count from the same two leading bytes, so it must refuse the same cuts. The
    // 260-byte string also needs the upper length bits: with the low byte alone it would look 4
    // bytes long.
    for (const Bytes& whole : wholes) {
        for (size_t n = 0; n < whole.size(); ++n) {
            auto in = exact(whole, n);
            SnmpValue v;
            SnmpOid oid;
            EXPECT_EQ(prtchan_decode_value(in.get(), n, &v), 0u) << hex(whole) << " cut at " << n;
            EXPECT_EQ(prtchan_decode_oid(in.get(), n, &oid), 0u) << hex(whole) << " cut at " << n;
        }
    }
}

// A varbind as the printer answers it: the value follows the name and decodes back.
TEST(PrtchanValue, IntegerRoundTrips) {
    // Values around the borders where the written length or the sign byte changes.
    const uint32_t numbers[] = {0,          1,          127,        128,        255,
                                256,        0x7FFF,     0x8000,     0xFFFF,     0x10000,
                                0x7FFFFFFF, 0x80000000, 0xFFFFFF80, 0xFFFFFF7F, 0xFFFFFFFF};
    SnmpOid oid = stored(kAlertColumn);
    for (int code : {4, 8}) {
        for (uint32_t n : numbers) {
            SnmpValue value = integer_value(n);
            Bytes wire = varbind(oid, &value, code);
            SnmpOid name;
            // The value has no offset of its own; it starts where the name ends, so the name must
            // be decoded first.
            size_t used = prtchan_decode_oid(wire.data(), wire.size(), &name);
            ASSERT_GT(used, 0u);
            EXPECT_EQ(content_of(name), content_of(oid));
            SnmpValue back;
            ASSERT_EQ(prtchan_decode_value(wire.data() + used, wire.size() - used, &back),
                      wire.size() - used);
            EXPECT_EQ(back.type, SNMP_T_INTEGER);
            // Both codes return the same 32 bits by different routes: 0xFFFFFF80 travels as four
            // bytes under code 4 and as the single byte 80 under code 8, where the sign fills the
            // rest.
            EXPECT_EQ(back.integer, n) << "code " << code << " value " << n;
        }
    }
}

TEST(PrtchanValue, StringRoundTrips) {
    SnmpOid oid = stored({1, 3, 6, 1, 4, 1, 9157, 4, 1, 1, 1, 4, 7});
    // An empty string, a short one and one of 300 bytes, whose length needs the upper bits in the
    // code byte.
    for (const Bytes& bytes : {Bytes{}, Bytes{'P', 'a', 'p', 'e', 'r'}, Bytes(300, 0xFE)}) {
        SnmpValue value = octets(bytes);
        for (int code : {16, 20}) {
            Bytes wire = varbind(oid, &value, code);
            SnmpOid name;
            size_t used = prtchan_decode_oid(wire.data(), wire.size(), &name);
            ASSERT_GT(used, 0u);
            SnmpValue back;
            ASSERT_EQ(prtchan_decode_value(wire.data() + used, wire.size() - used, &back),
                      wire.size() - used);
            // The type does not tell which code was used: strings sent with 16 and with 20 both
            // come back as octets.
            EXPECT_EQ(back.type, SNMP_T_OCTETS);
            EXPECT_EQ(Bytes(back.bytes, back.bytes + back.length), bytes);
        }
    }
}

} // namespace
