/*
 * Checks the BER functions for SNMP values in both directions: lengths, integers, strings, OIDs,
 * sub-identifiers and whole `SnmpValue` objects. Most tests walk a table of byte sequences and
 * expected results, with `tlv`, `integer_value` and `bytes_value` building the inputs and `hex`
 * making failures readable. The functions under test return the number of bytes read or written,
 * and 0 means refusal, except `ber_next_subid`, which returns a bool and moves a cursor. Buffers
 * are often prefilled with 0xEE, so a byte that should have stayed untouched shows up. The last
 * test joins the two halves by encoding values and decoding them again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ber.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* bytes, size_t n) {
    std::string s;
    // Two hex digits, a space and the terminating NUL fill these four bytes exactly.
    char part[4];
    for (size_t k = 0; k < n; ++k) {
        snprintf(part, sizeof part, "%02X ", bytes[k]);
        s += part;
    }
    return s;
}
std::string hex(const Bytes& b) {
    return hex(b.data(), b.size());
}

// A heap copy of exactly the given bytes, so that ASan sees any read behind them.
std::unique_ptr<uint8_t[]> exact(const uint8_t* bytes, size_t n) {
    auto copy = std::make_unique<uint8_t[]>(n ? n : 1);
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (n) memcpy(copy.get(), bytes, n);
    return copy;
}

// Builds a reference element without using the encoder under test, so a mistake there cannot hide
// itself. The length takes the shortest form: 5 gives 05, 200 gives 81 C8, 300 gives 82 01 2C.
// Content must stay below 65536 bytes, since only two length bytes are ever written.
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 256) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes encoded(const SnmpValue& v) {
    // The extra 8 bytes leave room for the tag and the length octets in front of the largest
    // content; with two-byte lengths that header takes 4 bytes.
    uint8_t buffer[SNMP_VALUE_MAX + 8];
    size_t n = ber_encode_value(buffer, &v);
    return Bytes(buffer, buffer + n);
}

SnmpValue integer_value(uint8_t type, uint32_t number) {
    SnmpValue v;
    v.type = type;
    // Numbers carry length 4 whatever their size on the wire, the same length `ValuesByTag`
    // expects from the decoder.
    v.length = 4;
    v.integer = number;
    return v;
}

// Copies without a bounds check, so callers must pass no more than `SNMP_VALUE_MAX` bytes. No NUL
// is appended; a value of type `SNMP_T_TEXT`, which needs one, is built by hand in the tests.
SnmpValue bytes_value(uint8_t type, const Bytes& bytes) {
    SnmpValue v;
    v.type = type;
    v.length = static_cast<int16_t>(bytes.size());
    if (!bytes.empty()) memcpy(v.bytes, bytes.data(), bytes.size());
    return v;
}

// Needs a length of zero or more, because a negative one would put the end of the range before its
// start.
Bytes value_bytes(const SnmpValue& v) {
    return Bytes(v.bytes, v.bytes + v.length);
}

// ---- decoding ----

TEST(BerDecode, LengthOctets) {
    // `used` counts the length octets only. The length is not compared with what follows: 7F with
    // a single byte behind it still decodes to 127, so checking the content is left to the caller.
    struct Case {
        Bytes in;
        size_t used;
        uint32_t length;
    };
    const Case cases[] = {
        {{0x00}, 1, 0},
        {{0x7F, 0xAA}, 1, 127},
        {{0x80, 0x01}, 0, 0},          // indefinite form
        {{0x85, 1, 2, 3, 4, 5}, 0, 0}, // five length bytes
        {{0xFF, 1, 2, 3, 4, 5}, 0, 0},
        {{0x81, 0xC8}, 2, 200},
        {{0x82, 0x01, 0x2C}, 3, 300},
        {{0x83, 0x01, 0x00, 0x00}, 4, 0x10000},
        {{0x84, 0x12, 0x34, 0x56, 0x78}, 5, 0x12345678},
        {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 5, 0xFFFFFFFF},
        {{0x84, 0x12, 0x34, 0x56}, 0, 0}, // one byte short
        {{0x81}, 0, 0},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        auto in = exact(c.in.data(), c.in.size());
        uint32_t length = 0xDEAD;
        size_t used = ber_decode_length(in.get(), c.in.size(), &length);
        EXPECT_EQ(used, c.used) << hex(c.in);
        // After a refusal the output is not examined, so these cases promise nothing about its
        // value.
        if (c.used) {
            EXPECT_EQ(length, c.length) << hex(c.in);
        }
    }
}

TEST(BerDecode, Integers) {
    // `content_length` is the number of content bytes in the input, not the width of the result.
    // For 02 05 00 80 00 00 00 it is 5, although the value fits in 32 bits. Tag 2 extends the
    // sign, so FF 7F becomes 0xFFFFFF7F (-129), while 42 01 80 stays 128.
    struct Case {
        Bytes in;
        uint32_t value;
        uint32_t content_length;
    };
    const Case cases[] = {
        {{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, 0x80000000, 5},
        {{0x02, 0x01, 0xFF}, 0xFFFFFFFF, 1},
        {{0x41, 0x01, 0xFF}, 255, 1},
        {{0x42, 0x01, 0x80}, 128, 1},
        {{0x02, 0x01, 0x80}, 0xFFFFFF80, 1},
        {{0x02, 0x02, 0xFF, 0x7F}, 0xFFFFFF7F, 2},
        {{0x02, 0x03, 0x80, 0x00, 0x00}, 0xFF800000, 3},
        {{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, 0x80000000, 4},
        {{0x02, 0x02, 0x00, 0x80}, 128, 2},
        {{0x02, 0x00}, 0, 0},
        {{0x43, 0x00}, 0, 0},
        {{0x02, 0x06, 1, 2, 3, 4, 5, 6}, 0x03040506, 6}, // the last four bytes are kept
        {{0x04, 0x02, 0x81, 0x02}, 0x8102, 2},           // any tag; only tag 2 is signed
        {{0x02, 0x81, 0x01, 0x05}, 5, 1},
    };
    for (const Case& c : cases) {
        auto in = exact(c.in.data(), c.in.size());
        // Starting from 0x5555 proves that the zero results of empty content are really written.
        uint32_t value = 0x5555, length = 0x5555;
        EXPECT_EQ(ber_decode_integer(in.get(), c.in.size(), &value, &length), c.in.size())
            << hex(c.in);
        EXPECT_EQ(value, c.value) << hex(c.in);
        EXPECT_EQ(length, c.content_length) << hex(c.in);
        // The length output is optional, and leaving it out must not change how many bytes are
        // consumed.
        EXPECT_EQ(ber_decode_integer(in.get(), c.in.size(), &value, nullptr), c.in.size());
    }
}

TEST(BerDecode, IntegerIgnoresBytesBehindIt) {
    // Two elements in a row: the result must be 3, the size of the first, because a caller
    // advances by that amount to reach the next one.
    const Bytes in{0x02, 0x01, 0x07, 0x02, 0x01, 0x09};
    uint32_t value = 0;
    EXPECT_EQ(ber_decode_integer(in.data(), in.size(), &value, nullptr), 3u);
    EXPECT_EQ(value, 7u);
}

TEST(BerDecode, StringSizeRule) {
    // `size` is the room offered on input and the content length on output. Tag 04 needs one byte
    // more than its content for the NUL, so "abc" fits into 4 but not 3, whereas tags 19 and 40
    // may fill the room completely.
    struct Case {
        const char* what;
        Bytes in;
        size_t size;
        size_t used;
        Bytes text; // expected content
    };
    const Case cases[] = {
        {"text with room for its NUL", {0x04, 3, 'a', 'b', 'c'}, 4, 5, {'a', 'b', 'c'}},
        {"text without room for its NUL", {0x04, 3, 'a', 'b', 'c'}, 3, 0, {}},
        {"raw octets fill the size exactly", {0x19, 3, 1, 2, 3}, 3, 5, {1, 2, 3}},
        {"raw octets larger than the size", {0x19, 3, 1, 2, 3}, 2, 0, {}},
        {"IpAddress", {0x40, 4, 192, 0, 2, 1}, 4, 6, {192, 0, 2, 1}},
        {"empty text", {0x04, 0}, 1, 2, {}},
        {"empty text without room", {0x04, 0}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[16];
        // The filler shows both that a refused string copies nothing and whether a byte was
        // written behind an accepted one.
        memset(out, 0xEE, sizeof out);
        size_t size = c.size;
        size_t used = ber_decode_string(c.in.data(), c.in.size(), out, &size);
        EXPECT_EQ(used, c.used) << c.what;
        if (!c.used) {
            EXPECT_EQ(out[0], 0xEE) << c.what << ": nothing copied";
            continue;
        }
        EXPECT_EQ(size, c.text.size()) << c.what;
        EXPECT_EQ(Bytes(out, out + size), c.text) << c.what;
        // Only the text tag gets a NUL, and the returned size does not count it. For the other
        // tags the byte behind the content must keep its filler, since the caller may have offered
        // no room for it.
        if (c.in[0] == 0x04) {
            EXPECT_EQ(out[size], 0) << c.what;
        } else {
            EXPECT_EQ(out[size], 0xEE) << c.what;
        }
    }
}

TEST(BerDecode, StringWithoutDestinationOnlySkips) {
    const Bytes in = tlv(0x04, Bytes(300, 'x'));
    // A size of 0 would refuse any string if there were a destination. With a null destination it
    // is output only, so the 300 bytes are skipped and reported.
    size_t size = 0;
    EXPECT_EQ(ber_decode_string(in.data(), in.size(), nullptr, &size), in.size());
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(ber_decode_string(in.data(), in.size(), nullptr, nullptr), in.size());
}

TEST(BerDecode, Oids) {
    SnmpValue v;
    const Bytes oid{0x06, 0x03, 0x2B, 0x06, 0x01};
    ASSERT_EQ(ber_decode_oid(oid.data(), oid.size(), &v), 5u);
    EXPECT_EQ(v.type, SNMP_T_OID);
    EXPECT_EQ(value_bytes(v), (Bytes{0x2B, 0x06, 0x01}));

    const Bytes empty{0x06, 0x00};
    const Bytes not_oid{0x04, 0x01, 0x2B};
    EXPECT_EQ(ber_decode_oid(empty.data(), empty.size(), &v), 0u);
    EXPECT_EQ(ber_decode_oid(not_oid.data(), not_oid.size(), &v), 0u);

    // An OID gets no NUL, so content of exactly `SNMP_VALUE_MAX` bytes is accepted and one byte
    // more is refused. Text of that same size is refused, as `RefusedValues` shows.
    const Bytes largest = tlv(0x06, Bytes(SNMP_VALUE_MAX, 0x01));
    const Bytes too_long = tlv(0x06, Bytes(SNMP_VALUE_MAX + 1, 0x01));
    EXPECT_EQ(ber_decode_oid(largest.data(), largest.size(), &v), largest.size());
    EXPECT_EQ(v.length, static_cast<int16_t>(SNMP_VALUE_MAX));
    EXPECT_EQ(ber_decode_oid(too_long.data(), too_long.size(), &v), 0u);
}

TEST(BerDecode, SubIdentifiers) {
    // Each byte gives seven bits, and a set top bit means that another byte follows. C7 45 is 0x47
    // * 128 + 0x45 = 71 * 128 + 69 = 9157. In five bytes the first group may be at most 0F: 8F FF
    // FF FF 7F gives 0xFFFFFFFF, while a first byte of 90 would already mean 2^32.
    struct Case {
        Bytes in;
        bool ok;
        uint32_t value;
        size_t used;
    };
    const Case cases[] = {
        {{0x00}, true, 0, 1},
        {{0x7F, 0x01}, true, 127, 1},
        {{0x81, 0x00}, true, 128, 2},
        {{0xC7, 0x45, 0x04}, true, 9157, 2},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},
        {{0x80, 0x80, 0x01}, true, 1, 3},              // leading empty groups
        {{0x90, 0x80, 0x80, 0x80, 0x00}, false, 0, 0}, // more than 32 bits
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},
        {{0x81}, false, 0, 0}, // runs past the end
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto in = exact(c.in.data(), c.in.size());
        const uint8_t* cursor = in.get();
        uint32_t value = 0x5555;
        EXPECT_EQ(ber_next_subid(&cursor, in.get() + c.in.size(), &value), c.ok) << hex(c.in);
        if (c.ok) {
            EXPECT_EQ(value, c.value) << hex(c.in);
            EXPECT_EQ(cursor, in.get() + c.used) << hex(c.in);
        } else {
            // A caller can therefore still tell where the bad sub-identifier begins.
            EXPECT_EQ(cursor, in.get()) << hex(c.in) << ": cursor stays on failure";
        }
    }
}

TEST(BerDecode, SubIdentifierWalk) {
    // The leading 2B comes out as the plain number 43. `ber_next_subid` does not split it into the
    // first two arcs, 1 and 3, so code that prints or compares OIDs has to account for that.
    const Bytes oid{0x2B, 0x06, 0x01, 0x04, 0x01, 0xC7, 0x45, 0x02, 0x02};
    std::vector<uint32_t> arcs;
    const uint8_t* p = oid.data();
    uint32_t value = 0;
    // The bounds test comes first because the end of the OID and a malformed sub-identifier both
    // make `ber_next_subid` return false.
    while (p < oid.data() + oid.size() && ber_next_subid(&p, oid.data() + oid.size(), &value))
        arcs.push_back(value);
    EXPECT_EQ(arcs, (std::vector<uint32_t>{43, 6, 1, 4, 1, 9157, 2, 2}));
}

TEST(BerDecode, ValuesByTag) {
    struct Case {
        Bytes in;
        uint8_t type;
        uint32_t integer; // for numbers
        Bytes bytes;      // for strings and OIDs
    };
    const Case cases[] = {
        {{0x02, 0x01, 0xFF}, SNMP_T_INTEGER, 0xFFFFFFFF, {}},
        {{0x41, 0x01, 0xFF}, SNMP_T_COUNTER, 255, {}},
        {{0x42, 0x02, 0x01, 0x00}, SNMP_T_GAUGE, 256, {}},
        {{0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, SNMP_T_TIMETICKS, 0xFFFFFFFF, {}},
        {{0x47, 0x01, 0x80}, SNMP_T_UNSIGNED, 128, {}},
        {{0x04, 0x02, 'h', 'i'}, SNMP_T_OCTETS, 0, {'h', 'i'}},
        {{0x19, 0x03, 0x00, 0x1B, 0x2C}, SNMP_T_RAW_OCTETS, 0, {0x00, 0x1B, 0x2C}},
        {{0x40, 0x04, 198, 51, 100, 7}, SNMP_T_IPADDR, 0, {198, 51, 100, 7}},
        {{0x06, 0x02, 0x2B, 0x06}, SNMP_T_OID, 0, {0x2B, 0x06}},
        {{0x05, 0x00}, SNMP_T_NULL, 0, {}},
    };
    for (const Case& c : cases) {
        auto in = exact(c.in.data(), c.in.size());
        SnmpValue v;
        ASSERT_EQ(ber_decode_value(in.get(), c.in.size(), &v), c.in.size()) << hex(c.in);
        EXPECT_EQ(v.type, c.type) << hex(c.in);
        // Splits the types by their order: everything from `SNMP_T_COUNTER` upwards counts as a
        // number, plus `SNMP_T_INTEGER`. A new string-like type placed above `SNMP_T_COUNTER`
        // would be checked through the wrong member here and in the round-trip test.
        bool number = c.type == SNMP_T_INTEGER || c.type >= SNMP_T_COUNTER;
        if (number) {
            EXPECT_EQ(v.length, 4) << hex(c.in);
            EXPECT_EQ(v.integer, c.integer) << hex(c.in);
        } else {
            EXPECT_EQ(value_bytes(v), c.bytes) << hex(c.in);
        }
    }
}

TEST(BerDecode, RefusedValues) {
    // Covers several reasons for refusal: tags that are not handled, an OID without content, the
    // indefinite length 80, content shorter than announced and a tag with no length at all.
    const Bytes cases[] = {
        {0x30, 0x00},
        {0x44, 0x01, 0x00},
        {0xA2, 0x00},
        {0x03, 0x01, 0x00},
        {0x06, 0x00},
        {0x02, 0x80, 0x00},
        {0x04, 0x05, 'a'},
        {0x02},
        tlv(0x04, Bytes(SNMP_VALUE_MAX, 'x')), // no room for the NUL of a text
    };
    for (const Bytes& in : cases) {
        SnmpValue v;
        // A recognizable earlier value shows that the decoder leaves its output alone when it
        // refuses, so it must not set the type before the whole element has been checked.
        v.type = SNMP_T_GAUGE;
        v.integer = 77;
        EXPECT_EQ(ber_decode_value(in.data(), in.size(), &v), 0u) << hex(in);
        EXPECT_EQ(v.type, SNMP_T_GAUGE) << hex(in) << ": value untouched";
        EXPECT_EQ(v.integer, 77u) << hex(in);
    }
    SnmpValue v;
    // The same content size as the refused text above passes with tag 19, because raw octets need
    // no NUL.
    const Bytes raw = tlv(0x19, Bytes(SNMP_VALUE_MAX, 0xAB));
    EXPECT_EQ(ber_decode_value(raw.data(), raw.size(), &v), raw.size());
    EXPECT_EQ(v.length, static_cast<int16_t>(SNMP_VALUE_MAX));
}

// Cuts each element at every possible point, inside the header as well as the content, and expects
// all four decoders to refuse it. The input is a fresh copy of just `n` bytes, so reading on to
// the announced length would go past the allocation.
TEST(BerDecode, EveryPrefixOfAValueFails) {
    const Bytes values[] = {
        {0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00},
        {0x04, 0x03, 'a', 'b', 'c'},
        {0x06, 0x03, 0x2B, 0x06, 0x01},
        {0x05, 0x00},
        {0x40, 0x04, 192, 0, 2, 1},
        tlv(0x04, Bytes(200, 'y')),
        tlv(0x19, Bytes(300, 'z')),
        {0x41, 0x84, 0x00, 0x00, 0x00, 0x01, 0x09},
    };
    for (const Bytes& whole : values) {
        for (size_t n = 0; n < whole.size(); ++n) {
            auto in = exact(whole.data(), n);
            SnmpValue v;
            uint32_t number = 0;
            uint8_t text[SNMP_VALUE_MAX];
            // Set again for each cut, because `ber_decode_string` uses the size as both input and
            // output.
            size_t size = sizeof text;
            EXPECT_EQ(ber_decode_value(in.get(), n, &v), 0u) << hex(whole) << " cut at " << n;
            EXPECT_EQ(ber_decode_integer(in.get(), n, &number, nullptr), 0u) << n;
            EXPECT_EQ(ber_decode_string(in.get(), n, text, &size), 0u) << n;
            EXPECT_EQ(ber_decode_oid(in.get(), n, &v), 0u) << n;
        }
        SnmpValue v;
        // Decoding the uncut element proves that the failures above came from the missing bytes
        // and not from an unsupported value.
        EXPECT_EQ(ber_decode_value(whole.data(), whole.size(), &v), whole.size()) << hex(whole);
    }
}

// ---- encoding ----

TEST(BerEncode, Integers) {
    // Tag 2 is written as a signed number in the fewest bytes, so 0xFFFFFFFF shrinks to FF and 128
    // needs 00 80 to stay positive. The other tags are unsigned: they get a leading 00 whenever
    // the top bit is set, which makes 0xFFFFFFFF five content bytes under tag 47.
    struct Case {
        uint8_t tag;
        uint32_t value;
        Bytes out;
    };
    const Case cases[] = {
        {0x02, 0, {0x02, 0x01, 0x00}},
        {0x02, 0xFFFFFFFF, {0x02, 0x01, 0xFF}},
        {0x02, 128, {0x02, 0x02, 0x00, 0x80}},
        {0x02, 127, {0x02, 0x01, 0x7F}},
        {0x02, static_cast<uint32_t>(-128), {0x02, 0x01, 0x80}},
        {0x02, static_cast<uint32_t>(-129), {0x02, 0x02, 0xFF, 0x7F}},
        {0x02, 0x7FFFFFFF, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
        {0x02, 0x80000000, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
        {0x02, 0x00800000, {0x02, 0x04, 0x00, 0x80, 0x00, 0x00}},
        {0x41, 0x80000000, {0x41, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {0x41, 256, {0x41, 0x02, 0x01, 0x00}},
        {0x42, 0, {0x42, 0x01, 0x00}},
        {0x43, 255, {0x43, 0x02, 0x00, 0xFF}},
        {0x47, 0xFFFFFFFF, {0x47, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x47, 0x7F, {0x47, 0x01, 0x7F}},
    };
    for (const Case& c : cases) {
        // The longest result is 7 bytes: tag, length, a leading zero and four value bytes.
        uint8_t out[8];
        size_t n = ber_encode_integer(out, c.tag, c.value);
        EXPECT_EQ(Bytes(out, out + n), c.out) << std::hex << int(c.tag) << " " << c.value;
    }
}

// This variant never shortens the number, so the element takes 6 bytes whatever the value, and its
// size is known before the value is.
TEST(BerEncode, IntegerInFourBytes) {
    const std::pair<uint32_t, Bytes> cases[] = {
        {1, {0x02, 0x04, 0x00, 0x00, 0x00, 0x01}},
        {0, {0x02, 0x04, 0x00, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0x02, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [value, expected] : cases) {
        uint8_t out[8];
        size_t n = ber_encode_integer4(out, SNMP_T_INTEGER, value);
        EXPECT_EQ(Bytes(out, out + n), expected) << value;
    }
}

TEST(BerEncode, LengthOctets) {
    // The longest form has two length bytes after 82, so 65535 is the last length that can be
    // written and 65536 yields 0. The decoder accepts more, up to four length bytes.
    struct Case {
        size_t length;
        Bytes out;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {200, {0x81, 0xC8}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {300, {0x82, 0x01, 0x2C}},
        {65535, {0x82, 0xFF, 0xFF}},
        {65536, {}},
        {1u << 20, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        size_t n = ber_put_length(out, c.length, nullptr);
        EXPECT_EQ(Bytes(out, out + n), c.out) << c.length;
        EXPECT_EQ(out[n], 0xEE) << c.length << ": nothing written behind the length";
    }
}

TEST(BerEncode, LengthMovesOverlappingContent) {
    // The content may already lie in the destination buffer, and the length octets then push it to
    // its final place. 200 bytes at offset 0 move right by 2, 300 bytes at offset 3 already fit,
    // and 100 bytes at offset 2 move left by 1. Source and target overlap, so a plain forward copy
    // would spoil the right-hand moves.
    struct Case {
        size_t length;
        size_t content_at; // where the content was built, relative to the destination
    };
    const Case cases[] = {{5, 0}, {200, 0}, {300, 0}, {200, 1}, {300, 3}, {100, 2}};
    for (const Case& c : cases) {
        // Neighbouring bytes differ in this pattern, so content that lands a byte off or is
        // overwritten during the move does not compare equal.
        Bytes content(c.length);
        for (size_t k = 0; k < c.length; ++k)
            content[k] = static_cast<uint8_t>(k * 7 + 1);
        Bytes buffer(c.length + 8, 0xEE);
        memcpy(buffer.data() + c.content_at, content.data(), c.length);
        size_t n = ber_put_length(buffer.data(), c.length, buffer.data() + c.content_at);
        uint8_t expected_header[3];
        ASSERT_EQ(ber_put_length(expected_header, c.length, nullptr), n);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n),
                  Bytes(expected_header, expected_header + n));
        EXPECT_EQ(Bytes(buffer.begin() + n, buffer.begin() + n + c.length), content)
            << c.length << " from offset " << c.content_at;
    }
    // A length that cannot be written must leave the buffer alone: neither a header nor moved
    // content may appear.
    uint8_t unchanged[4] = {1, 2, 3, 4};
    EXPECT_EQ(ber_put_length(unchanged, 70000, unchanged), 0u);
    EXPECT_EQ(Bytes(unchanged, unchanged + 4), (Bytes{1, 2, 3, 4}));
}

TEST(BerEncode, NullAndSubIdentifiers) {
    uint8_t out[8];
    ASSERT_EQ(ber_encode_null(out), 2u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x05, 0x00}));

    // The encoder stops at four groups of seven bits, so 2^28 - 1 is the largest value it writes
    // and 2^28 gives 0. `ber_next_subid` reads up to 32 bits, so not every sub-identifier that
    // decodes can be encoded again.
    struct Case {
        uint32_t value;
        Bytes out;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {9157, {0xC7, 0x45}},
        {16384, {0x81, 0x80, 0x00}},
        {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
        {1u << 28, {}},
        {0xFFFFFFFF, {}},
    };
    for (const Case& c : cases) {
        memset(out, 0xEE, sizeof out);
        size_t n = ber_encode_subid(c.value, out);
        EXPECT_EQ(Bytes(out, out + n), c.out) << c.value;
        EXPECT_EQ(out[n], 0xEE) << c.value;
        // A refused value has no bytes to read back; for the others the decoder must return the
        // number that went in.
        if (n) {
            const uint8_t* p = out;
            uint32_t back = 0;
            ASSERT_TRUE(ber_next_subid(&p, out + n, &back));
            EXPECT_EQ(back, c.value);
        }
    }
}

TEST(BerEncode, StoredOids) {
    SnmpOid oid;
    oid.length = 3;
    oid.content[0] = 0x2B;
    oid.content[1] = 0x06;
    oid.content[2] = 0x01;
    oid.tag = 0; // the stored tag is not read
    uint8_t out[SNMP_OID_MAX + 4];
    size_t n = ber_encode_oid(out, &oid);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x06, 0x03, 0x2B, 0x06, 0x01}));

    // Both ends are refused before anything is written: the lengths 0 and 1, and those above
    // `SNMP_OID_MAX`, which would read past the stored content.
    for (uint8_t length : {0, 1, static_cast<int>(SNMP_OID_MAX) + 1, 255}) {
        oid.length = length;
        out[0] = 0xEE;
        EXPECT_EQ(ber_encode_oid(out, &oid), 0u) << int(length);
        EXPECT_EQ(out[0], 0xEE);
    }
}

TEST(BerEncode, ValuesByType) {
    // Whatever cannot be encoded becomes 05 00 instead of an empty result, so the output remains a
    // well-formed element. This covers unknown types, an empty OID and lengths that are negative
    // or exceed the value.
    struct Case {
        const char* what;
        SnmpValue value;
        Bytes out;
    };
    SnmpValue text;
    text.type = SNMP_T_TEXT;
    text.length = 99; // a text goes by its NUL
    strcpy(reinterpret_cast<char*>(text.bytes), "lp1");
    SnmpValue bad_length = bytes_value(SNMP_T_OCTETS, {1});
    bad_length.length = -1;
    SnmpValue too_long = bytes_value(SNMP_T_RAW_OCTETS, {1});
    // Only one byte of content was set; the encoder has to judge by the length alone and must not
    // copy anything.
    too_long.length = SNMP_VALUE_MAX + 1;
    const Case cases[] = {
        {"INTEGER", integer_value(SNMP_T_INTEGER, 0xFFFFFFFF), {0x02, 0x01, 0xFF}},
        {"Counter",
         integer_value(SNMP_T_COUNTER, 0x80000000),
         {0x41, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {"Gauge", integer_value(SNMP_T_GAUGE, 1), {0x42, 0x01, 0x01}},
        {"TimeTicks", integer_value(SNMP_T_TIMETICKS, 128), {0x43, 0x02, 0x00, 0x80}},
        {"unsigned", integer_value(SNMP_T_UNSIGNED, 5), {0x47, 0x01, 0x05}},
        {"octets", bytes_value(SNMP_T_OCTETS, {'a', 0, 'b'}), {0x04, 0x03, 'a', 0, 'b'}},
        {"text", text, {0x04, 0x03, 'l', 'p', '1'}},
        {"raw octets as OCTET STRING",
         bytes_value(SNMP_T_RAW_OCTETS, {0x00, 0x1B}),
         {0x04, 0x02, 0x00, 0x1B}},
        {"IpAddress", bytes_value(SNMP_T_IPADDR, {192, 0, 2, 9}), {0x40, 0x04, 192, 0, 2, 9}},
        {"OID", bytes_value(SNMP_T_OID, {0x2B, 0x06}), {0x06, 0x02, 0x2B, 0x06}},
        {"empty OID", bytes_value(SNMP_T_OID, {}), {0x05, 0x00}},
        {"NULL", SnmpValue(), {0x05, 0x00}},
        {"unknown type", bytes_value(0x30, {1, 2}), {0x05, 0x00}},
        {"negative length", bad_length, {0x05, 0x00}},
        {"length beyond the value", too_long, {0x05, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hex(encoded(c.value)), hex(c.out)) << c.what;
}

TEST(BerEncode, LongStringsUseLongLengths) {
    Bytes out = encoded(bytes_value(SNMP_T_OCTETS, Bytes(300, 'q')));
    // 300 content bytes plus one tag byte and the three length octets 82 01 2C.
    ASSERT_EQ(out.size(), 304u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x04, 0x82, 0x01, 0x2C}));
    out = encoded(bytes_value(SNMP_T_RAW_OCTETS, Bytes(SNMP_VALUE_MAX, 'q')));
    EXPECT_EQ(out.size(), SNMP_VALUE_MAX + 4);
}

// Encoding then decoding gives the value back (octets and texts come back as OCTET STRING).
TEST(BerCodec, RoundTripOfEveryType) {
    // `type_back` differs from the type put in where the wire has just one tag for several types:
    // text and raw octets are both sent with tag 04.
    struct Case {
        SnmpValue value;
        uint8_t type_back;
    };
    SnmpValue text;
    text.type = SNMP_T_TEXT;
    strcpy(reinterpret_cast<char*>(text.bytes), "Printer status");
    text.length = 14;
    std::vector<Case> cases = {
        {SnmpValue(), SNMP_T_NULL},
        {text, SNMP_T_OCTETS},
        {bytes_value(SNMP_T_OCTETS, {}), SNMP_T_OCTETS},
        {bytes_value(SNMP_T_OCTETS, Bytes(SNMP_VALUE_MAX - 1, 0x80)), SNMP_T_OCTETS},
        {bytes_value(SNMP_T_RAW_OCTETS, {0x00, 0x1B, 0x2C, 0xFF, 0x00, 0x01}), SNMP_T_OCTETS},
        {bytes_value(SNMP_T_IPADDR, {10, 0, 0, 255}), SNMP_T_IPADDR},
        {bytes_value(SNMP_T_OID, {0x2B, 0x06, 0x01, 0x04, 0x01, 0xC7, 0x45, 0x02}), SNMP_T_OID},
        {bytes_value(SNMP_T_OID, Bytes(200, 0x01)), SNMP_T_OID},
    };
    const uint32_t numbers[] = {0,          1,          127,        128,       255,
                                256,        0x7FFF,     0x8000,     0xFFFF,    0x800000,
                                0x7FFFFFFF, 0x80000000, 0xFFFFFF7F, 0xFFFFFFFF};
    // Runs every number through every numeric type, because the sign rule depends on the tag:
    // 0xFFFFFF7F travels as FF 7F under INTEGER and as 00 FF FF FF 7F under the others, yet must
    // come back the same.
    for (uint8_t type :
         {SNMP_T_INTEGER, SNMP_T_COUNTER, SNMP_T_GAUGE, SNMP_T_TIMETICKS, SNMP_T_UNSIGNED})
        for (uint32_t n : numbers)
            cases.push_back({integer_value(type, n), type});

    for (const Case& c : cases) {
        Bytes wire = encoded(c.value);
        SnmpValue back;
        ASSERT_EQ(ber_decode_value(wire.data(), wire.size(), &back), wire.size()) << hex(wire);
        EXPECT_EQ(back.type, c.type_back) << hex(wire);
        if (c.type_back == SNMP_T_NULL) continue;
        bool number = c.type_back == SNMP_T_INTEGER || c.type_back >= SNMP_T_COUNTER;
        if (number) {
            EXPECT_EQ(back.integer, c.value.integer) << hex(wire);
        } else if (c.value.type == SNMP_T_TEXT) {
            EXPECT_STREQ(reinterpret_cast<const char*>(back.bytes),
                         reinterpret_cast<const char*>(c.value.bytes));
        } else {
            EXPECT_EQ(value_bytes(back), value_bytes(c.value)) << hex(wire);
        }
    }
}

} // namespace
