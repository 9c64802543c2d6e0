// Bounded reading and compressed writing of mDNS messages.
#include "net/mdns/mdns_wire.h"

#include <cctype>
#include <cstring>

namespace {

// Reading and writing both work on a caller's buffer with a moving position and refuse to pass its
// end. Readers return false on short or malformed input, and names come out uncompressed in wire
// form, with compression pointers followed. The writer instead keeps a lasting ok flag, so a
// caller can make many puts and check once. Its name compression uses the reader: mdns_put_name
// looks for an earlier equal suffix by reading back what the current message already holds.
bool get_u16(MdnsReader& r, uint16_t* value) {
    if (r.size - r.pos < 2 || r.pos > r.size) return false;
    *value = static_cast<uint16_t>(r.data[r.pos] << 8 | r.data[r.pos + 1]);
    r.pos += 2;
    return true;
}

bool get_u32(MdnsReader& r, uint32_t* value) {
    uint16_t high, low;
    if (!get_u16(r, &high) || !get_u16(r, &low)) return false;
    *value = static_cast<uint32_t>(high) << 16 | low;
    return true;
}

// Reads the name starting at `at`; `end_out` gets the offset after its first part.
bool read_name(const MdnsReader& r, size_t at, MdnsName* name, size_t* end_out) {
    size_t out = 0;
    // Each pointer lowers the limit to its own target. For a name at 40, the bytes C0 0C lead to
    // offset 12, and a further pointer from there must aim below 12.
    size_t limit = at; // a pointer must point before this
    int hops = 0;
    bool jumped = false;
    for (;;) {
        if (at >= r.size) return false;
        uint8_t len = r.data[at];
        if ((len & 0xC0) == 0xC0) {
            if (at + 1 >= r.size || ++hops > MDNS_POINTER_HOPS) return false;
            size_t target = static_cast<size_t>(len & 0x3F) << 8 | r.data[at + 1];
            // Only the first pointer fixes the end, because the message continues behind it and
            // not behind the text it leads to.
            if (!jumped) *end_out = at + 2;
            jumped = true;
            if (target >= limit) return false; // backwards only: no loops
            limit = target;
            at = target;
            continue;
        }
        if (len & 0xC0) return false; // reserved label kinds
        if (len == 0) {
            if (out + 1 > MDNS_NAME_MAX) return false;
            name->wire[out++] = 0;
            name->length = out;
            if (!jumped) *end_out = at + 1;
            return true;
        }
        // The extra 1 keeps room for the closing zero byte, which is still to come after this
        // label.
        if (at + 1 + len > r.size || out + 1 + len + 1 > MDNS_NAME_MAX) return false;
        memcpy(name->wire + out, r.data + at, 1 + len);
        out += 1 + len;
        at += 1 + len;
    }
}

bool read_common(MdnsReader& r, MdnsRecord* record) {
    return mdns_read_name(r, &record->name) && get_u16(r, &record->type) &&
           get_u16(r, &record->klass);
}

} // namespace

bool mdns_read_header(MdnsReader& r, MdnsHeader* header) {
    if (!get_u16(r, &header->id) || !get_u16(r, &header->flags)) return false;
    for (uint16_t& c : header->count)
        if (!get_u16(r, &c)) return false;
    return true;
}

bool mdns_read_name(MdnsReader& r, MdnsName* name) {
    size_t end = r.pos;
    // The reader moves only on success, so a bad name leaves its position unchanged.
    if (!read_name(r, r.pos, name, &end)) return false;
    r.pos = end;
    return true;
}

// Leaves the reader's position alone, which suits names inside record data and the suffix search
// of the writer.
bool mdns_read_name_at(const MdnsReader& r, size_t offset, MdnsName* name) {
    size_t end;
    return read_name(r, offset, name, &end);
}

bool mdns_read_question(MdnsReader& r, MdnsRecord* question) {
    return read_common(r, question);
}

bool mdns_read_record(MdnsReader& r, MdnsRecord* record) {
    if (!read_common(r, record) || !get_u32(r, &record->ttl) || !get_u16(r, &record->rdlength))
        return false;
    if (record->rdlength > r.size - r.pos) return false;
    // Kept as an offset, not copied, because names in the data may point back into the rest of the
    // message.
    record->rdata = r.pos;
    r.pos += record->rdlength;
    return true;
}

bool mdns_name_equal(const MdnsName& a, const MdnsName& b) {
    if (a.length != b.length) return false;
    // Length bytes pass through tolower as well, harmlessly: they are at most 63, below 'A' at 65.
    for (size_t i = 0; i < a.length; ++i)
        if (tolower(a.wire[i]) != tolower(b.wire[i])) return false;
    return true;
}

// Labels longer than MDNS_LABEL_MAX are cut, not refused. "_ipp", "_tcp" and "local" give 5 + 5 +
// 6 bytes and the closing zero, so length 17. On false the length is not set.
bool mdns_name_make(MdnsName* name, const char* const* labels, int count) {
    size_t out = 0;
    for (int i = 0; i < count; ++i) {
        size_t len = strnlen(labels[i], MDNS_LABEL_MAX);
        if (len == 0) continue; // an empty label would end the name
        if (out + 1 + len + 1 > MDNS_NAME_MAX) return false;
        name->wire[out] = static_cast<uint8_t>(len);
        memcpy(name->wire + out + 1, labels[i], len);
        out += 1 + len;
    }
    name->wire[out++] = 0;
    name->length = out;
    return true;
}

// Every label is followed by a dot, also the last, as in "printer.local."; the root name gives an
// empty string. Text that does not fit is cut but still terminated.
void mdns_name_text(const MdnsName& name, char* out, size_t capacity) {
    if (capacity == 0) return;
    size_t o = 0;
    for (size_t i = 0; i < name.length && name.wire[i] != 0;) {
        uint8_t len = name.wire[i];
        for (size_t k = 0; k < len && o + 1 < capacity; ++k)
            out[o++] = name.wire[i + 1 + k];
        if (o + 1 < capacity) out[o++] = '.';
        i += 1 + len;
    }
    out[o] = 0;
}

// ---- Writer -------------------------------------------------------------------------------

void mdns_writer_begin(MdnsWriter& w, uint8_t* data, size_t capacity, size_t start) {
    w.data = data;
    w.capacity = capacity;
    w.start = start;
    w.pos = start;
    w.ok = start <= capacity;
    w.name_count = 0;
}

// Writes all n bytes or none. After one failure every later put does nothing until the caller
// resets ok, as mdns_send does when it takes an entry back.
void mdns_put_bytes(MdnsWriter& w, const void* bytes, size_t n) {
    if (!w.ok || w.capacity - w.pos < n) {
        w.ok = false;
        return;
    }
    memcpy(w.data + w.pos, bytes, n);
    w.pos += n;
}

void mdns_put_u16(MdnsWriter& w, uint16_t value) {
    uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    mdns_put_bytes(w, b, 2);
}

void mdns_put_u32(MdnsWriter& w, uint32_t value) {
    mdns_put_u16(w, static_cast<uint16_t>(value >> 16));
    mdns_put_u16(w, static_cast<uint16_t>(value));
}

void mdns_put_header(MdnsWriter& w, const MdnsHeader& header) {
    mdns_put_u16(w, header.id);
    mdns_put_u16(w, header.flags);
    for (uint16_t c : header.count)
        mdns_put_u16(w, c);
}

namespace {

// Offset (from the message start) of an earlier name whose wire form equals the suffix,
// or -1.
int find_suffix(const MdnsWriter& w, const uint8_t* suffix, size_t length) {
    // The view starts at the message, not at the buffer, since compression pointers count from the
    // message's first byte.
    MdnsReader r{w.data + w.start, w.pos - w.start, 0};
    MdnsName wanted;
    memcpy(wanted.wire, suffix, length);
    wanted.length = length;
    for (int i = 0; i < w.name_count; ++i) {
        // Every suffix of a written name is a candidate too.
        size_t at = w.names[i];
        for (;;) {
            MdnsName there;
            if (!mdns_read_name_at(r, at, &there)) break;
            if (mdns_name_equal(there, wanted)) return static_cast<int>(at);
            uint8_t len = r.data[at];
            // A pointer ends the labels stored here; the comparison just above has already
            // followed it.
            if (len == 0 || (len & 0xC0)) break;
            at += 1 + len;
        }
    }
    return -1;
}

} // namespace

void mdns_put_name(MdnsWriter& w, const MdnsName& name) {
    size_t here = w.pos - w.start;
    // Tries the longest suffix first. With "b.local" at offset 12, "a.local" finds "local" at 14
    // and becomes 01 'a' C0 0E, four bytes instead of nine.
    for (size_t i = 0; i < name.length && name.wire[i] != 0; i += 1 + name.wire[i]) {
        int earlier = find_suffix(w, name.wire + i, name.length - i);
        // A pointer has 14 bits for the offset, so a match at 0x4000 or beyond cannot be used.
        if (earlier >= 0 && earlier < 0x4000) {
            mdns_put_bytes(w, name.wire, i);
            mdns_put_u16(w, static_cast<uint16_t>(0xC000 | earlier));
            // With i at 0 only a pointer was written, which offers no new suffix to later names.
            if (i > 0 && w.name_count < MDNS_COMPRESS_ENTRIES && here < 0x4000)
                w.names[w.name_count++] = static_cast<uint16_t>(here);
            return;
        }
    }
    mdns_put_bytes(w, name.wire, name.length);
    // The root name is not worth recording. A full table only costs compression, as the name
    // itself is already written.
    if (name.length > 1 && w.name_count < MDNS_COMPRESS_ENTRIES && here < 0x4000)
        w.names[w.name_count++] = static_cast<uint16_t>(here);
}
