// The mDNS reader's bounds and the writer's name compression.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/mdns/mdns_wire.h"

namespace {

// Feeds hand-built DNS messages to the name and record readers, and checks what the name writer
// leaves in its buffer. Message bytes go through a reader made from a pointer, a length and a
// start position, and a name that was read is turned into dotted text for comparison. The reader
// is given the vector's own storage, so the vector has to stay alive and unchanged while it is
// read. The writer tests first bind the writer to a local buffer, then judge it by its position,
// its ok flag and the bytes written.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

std::string text_of(const MdnsName& name) {
    char out[300];
    mdns_name_text(name, out, sizeof out);
    return out;
}

struct NameCase {
    const char* what;
    std::vector<uint8_t> message;
    size_t at;
    bool ok;
    const char* text;
};

TEST(MdnsWire, NamesAreReadWithinBounds) {
    std::vector<uint8_t> long_name;
    // With its length byte each label takes 61 bytes, so the name comes to 306 with the end byte.
    // Every label is within the 63-byte limit, so only the total can get it refused.
    for (int i = 0; i < 5; ++i) { // 5 labels of 60: over 255 bytes
        long_name.push_back(60);
        long_name.insert(long_name.end(), 60, 'a');
    }
    long_name.push_back(0);
    const NameCase cases[] = {
        {"plain", bytes({3, 'a', 'b', 'c', 5, 'l', 'o', 'c', 'a', 'l', 0}), 0, true, "abc.local."},
        {"backward pointer", bytes({5, 'l', 'o', 'c', 'a', 'l', 0, 1, 'x', 0xC0, 0}), 7, true,
         "x.local."},
        {"pointer to itself", bytes({0xC0, 0}), 0, false, ""},
        {"forward pointer", bytes({0xC0, 2, 1, 'a', 0}), 0, false, ""},
        {"pointer loop through a label", bytes({1, 'a', 0xC0, 0}), 0, false, ""},
        {"label of 64", bytes({0x40, 'a'}), 0, false, ""},
        {"reserved label kind", bytes({0x80, 0}), 0, false, ""},
        {"label past the end", bytes({5, 'a', 'b'}), 0, false, ""},
        {"no end", bytes({1, 'a'}), 0, false, ""},
        {"pointer cut short", bytes({1, 'a', 0xC0}), 0, false, ""},
        {"name over 255 bytes", long_name, 0, false, ""},
    };
    for (const NameCase& c : cases) {
        // Reading moves the position, so each case gets a fresh reader. The backward pointer case
        // starts at 7, just after "local" and its end byte: it reads "x", then 0xC0 0 leads back
        // to offset 0.
        MdnsReader r{c.message.data(), c.message.size(), c.at};
        MdnsName name;
        bool ok = mdns_read_name(r, &name);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(text_of(name), c.text) << c.what;
        }
    }
}

TEST(MdnsWire, RecordDataMustLieInTheMessage) {
    // name "a", type A, class IN, TTL 60, rdlength 4 but only 3 bytes follow
    auto m = bytes({1, 'a', 0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0});
    MdnsReader r{m.data(), m.size(), 0};
    MdnsRecord rec;
    EXPECT_FALSE(mdns_read_record(r, &rec));
    // The added byte may move the vector's storage, so a new reader is made from m.data() instead
    // of using the first one again.
    m.push_back(7);
    MdnsReader whole{m.data(), m.size(), 0};
    ASSERT_TRUE(mdns_read_record(whole, &rec));
    EXPECT_EQ(rec.type, MDNS_A);
    EXPECT_EQ(rec.ttl, 60u);
    EXPECT_EQ(rec.rdlength, 4);
    // The whole record is used up: 3 bytes of name, 10 of type, class, TTL and rdlength, and 4 of
    // data make 17.
    EXPECT_EQ(whole.pos, m.size());
}

TEST(MdnsWire, WriterCompressesRepeatedSuffixes) {
    uint8_t buffer[512];
    MdnsWriter w;
    mdns_writer_begin(w, buffer, sizeof buffer, 0);
    MdnsName service, instance;
    const char* s[] = {"_ipp", "_tcp", "local"};
    const char* i[] = {"Office", "_ipp", "_tcp", "local"};
    ASSERT_TRUE(mdns_name_make(&service, s, 3));
    ASSERT_TRUE(mdns_name_make(&instance, i, 4));
    mdns_put_name(w, service);
    // The service name takes 17 bytes from offset 0, so the instance name starts at 17 and its
    // pointer must lead back to 0.
    size_t second = w.pos;
    mdns_put_name(w, instance);
    EXPECT_EQ(w.pos - second, 1 + 6 + 2u); // "Office" then a pointer
    EXPECT_EQ(buffer[w.pos - 2], 0xC0);
    EXPECT_EQ(buffer[w.pos - 1], 0);
    size_t third = w.pos;
    mdns_put_name(w, instance); // whole name again: only a pointer
    EXPECT_EQ(w.pos - third, 2u);
    MdnsReader r{buffer, w.pos, third};
    MdnsName back;
    ASSERT_TRUE(mdns_read_name(r, &back));
    EXPECT_TRUE(mdns_name_equal(back, instance));
    EXPECT_EQ(text_of(back), "Office._ipp._tcp.local.");
}

TEST(MdnsWire, LongTextsAreCutTo63ByteLabels) {
    std::string long_label(100, 'x');
    const char* labels[] = {long_label.c_str(), "local"};
    MdnsName name;
    ASSERT_TRUE(mdns_name_make(&name, labels, 2));
    EXPECT_EQ(name.wire[0], 63);
}

TEST(MdnsWire, WriterStopsAtItsCapacity) {
    uint8_t buffer[8];
    MdnsWriter w;
    mdns_writer_begin(w, buffer, sizeof buffer, 0);
    mdns_put_u32(w, 1);
    mdns_put_u32(w, 2);
    EXPECT_TRUE(w.ok);
    // The two 32-bit values fill the 8 bytes exactly and are still fine. The next put must clear
    // ok and leave pos at 8, with no part of the value counted.
    mdns_put_u16(w, 3);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.pos, 8u);
}

} // namespace
