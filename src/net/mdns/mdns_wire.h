// Multicast DNS messages: a bounded reader (names kept in uncompressed wire form) and a writer
// with name compression, for the responder and its fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t MDNS_NAME_MAX = 255; // longest name in wire form, final zero included
constexpr size_t MDNS_LABEL_MAX = 63; // longest label; longer texts are cut
constexpr int MDNS_POINTER_HOPS = 16; // compression pointers followed in one name at most

enum MdnsType : uint16_t {
    MDNS_A = 1,
    MDNS_PTR = 12,
    MDNS_TXT = 16,
    MDNS_SRV = 33,
    MDNS_ANY = 255,
};
constexpr uint16_t MDNS_CLASS_IN = 1;
constexpr uint16_t MDNS_CACHE_FLUSH = 0x8000;
constexpr uint16_t MDNS_FLAG_RESPONSE = 0x8000;
constexpr uint16_t MDNS_FLAG_AUTHORITATIVE = 0x0400;
constexpr uint16_t MDNS_FLAG_TRUNCATED = 0x0200;

struct MdnsHeader {
    uint16_t id = 0;
    uint16_t flags = 0;
    uint16_t count[4] = {}; // questions, answers, authority, additional
};

// A name in wire form: length-prefixed labels ending in a zero byte.
struct MdnsName {
    uint8_t wire[MDNS_NAME_MAX] = {};
    size_t length = 0; // bytes used, final zero included
};

struct MdnsRecord {
    MdnsName name;
    uint16_t type = 0;
    uint16_t klass = 0; // class with the cache-flush / unicast-response bit
    uint32_t ttl = 0;
    size_t rdata = 0; // offset of the data in the message
    uint16_t rdlength = 0;
};

struct MdnsReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

bool mdns_read_header(MdnsReader& r, MdnsHeader* header);
// A possibly compressed name at the reader's position; pointers must point before the
// place they are read from. False on any bound or form violation.
bool mdns_read_name(MdnsReader& r, MdnsName* name);
// The name at a given offset (inside record data), the reader's position unchanged.
bool mdns_read_name_at(const MdnsReader& r, size_t offset, MdnsName* name);
bool mdns_read_question(MdnsReader& r, MdnsRecord* question);
bool mdns_read_record(MdnsReader& r, MdnsRecord* record);

// Case-insensitive (ASCII) comparison of two names in wire form.
bool mdns_name_equal(const MdnsName& a, const MdnsName& b);
// Builds a name from labels (each cut to 63 bytes); false when it would not fit.
bool mdns_name_make(MdnsName* name, const char* const* labels, int count);
// The labels of one name as dotted text (for logs and tests); cut to capacity.
void mdns_name_text(const MdnsName& name, char* out, size_t capacity);

constexpr int MDNS_COMPRESS_ENTRIES = 48;

struct MdnsWriter {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t start = 0; // message start (compression offsets count from here)
    size_t pos = 0;
    bool ok = true;
    uint16_t names[MDNS_COMPRESS_ENTRIES] = {}; // offsets of names written, from start
    int name_count = 0;
};

void mdns_writer_begin(MdnsWriter& w, uint8_t* data, size_t capacity, size_t start);
void mdns_put_u16(MdnsWriter& w, uint16_t value);
void mdns_put_u32(MdnsWriter& w, uint32_t value);
void mdns_put_bytes(MdnsWriter& w, const void* bytes, size_t n);
// A name, with its longest suffix already in the message written as a pointer.
void mdns_put_name(MdnsWriter& w, const MdnsName& name);
void mdns_put_header(MdnsWriter& w, const MdnsHeader& header);
