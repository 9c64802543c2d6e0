/*
 * Speaks SNMP PDUs in both directions for a simulated printer, with its own small BER writer and
 * reader. A host PDU goes through parse_pdu, is looked up in a table that the constructor fills
 * and sorts, and comes back as a response with the same id. In the other direction, request builds
 * a PDU and remembers its id, and take_answer accepts only a response that carries that id. The
 * sorted table is shared state: get-next depends on its order, and a set changes it for later
 * reads. What passes is reported through the log callback as bare JSON fields.
 */
#include "zelo_agent.h"

#include <algorithm>
#include <cstdlib>

#include "json.h"

namespace {

using Arcs = std::vector<uint32_t>;

constexpr uint8_t TAG_INTEGER = 0x02;
constexpr uint8_t TAG_OCTETS = 0x04;
constexpr uint8_t TAG_NULL = 0x05;
constexpr uint8_t TAG_OID = 0x06;
constexpr uint8_t TAG_SEQUENCE = 0x30;
constexpr uint8_t PDU_GET = 0xA0;
constexpr uint8_t PDU_NEXT = 0xA1;
constexpr uint8_t PDU_RESPONSE = 0xA2;
constexpr uint8_t PDU_SET = 0xA3;
constexpr uint32_t NO_SUCH_NAME = 2;
constexpr uint32_t READ_ONLY = 4;

// Writes the shortest length form: one byte below 128, otherwise 0x81 or 0x82 followed by one or
// two length bytes. Content of 300 bytes gets the length 82 01 2C. Content must stay below 65536
// bytes, the most two length bytes can hold.
std::string tlv(uint8_t tag, const std::string& content) {
    size_t n = content.size();
    std::string head(1, char(tag));
    if (n < 0x80) {
        head += char(n);
    } else if (n < 0x100) {
        head += {char(0x81), char(n)};
    } else {
        head += {char(0x82), char(n >> 8), char(n & 0xFF)};
    }
    return head + content;
}

// Only the low 32 bits are encoded, which matches the four bytes Reader::number takes. 1000 starts
// as 00 00 03 E8 and shrinks to 03 E8, while 128 stays 00 80, since a lone 80 would read as -128.
std::string integer(int64_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char((value >> shift) & 0xFF);
    // Minimal two's complement: drop a leading byte that only repeats the sign.
    while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) ||
                                (uint8_t(bytes[0]) == 0xFF && (bytes[1] & 0x80))))
        bytes.erase(0, 1);
    return tlv(TAG_INTEGER, bytes);
}

std::string oid(const Arcs& arcs) {
    // The first two arcs share one byte, so 1.3 becomes 1 * 40 + 3 = 43.
    std::string body(1, char(arcs.size() >= 2 ? arcs[0] * 40 + arcs[1] : 0));
    for (size_t i = 2; i < arcs.size(); ++i) {
        // Seven bits per byte, built from the last group backwards; every byte but the last has
        // its high bit set. 9157 is 71 * 128 + 69 and becomes C7 45.
        std::string groups(1, char(arcs[i] & 0x7F));
        for (uint32_t v = arcs[i] >> 7; v; v >>= 7)
            groups.insert(groups.begin(), char(0x80 | (v & 0x7F)));
        body += groups;
    }
    return tlv(TAG_OID, body);
}

std::string dotted(const Arcs& arcs) {
    std::string text;
    for (uint32_t a : arcs)
        text += (text.empty() ? "" : ".") + std::to_string(a);
    return text;
}

// Appends to arcs, so the caller passes an empty one. At least two arcs are needed because oid
// packs the first two into one byte.
bool parse_dotted(const std::string& text, Arcs* arcs) {
    const char* at = text.c_str();
    while (*at) {
        char* end = nullptr;
        unsigned long v = strtoul(at, &end, 10);
        if (end == at || v > 0xFFFFFFFFul || (*end && *end != '.')) return false;
        arcs->push_back(uint32_t(v));
        at = *end ? end + 1 : end;
    }
    return arcs->size() >= 2;
}

// A bounded reader of BER fields.
struct Reader {
    // A reference, so the string must outlive the reader and stay unchanged while it is in use.
    const std::string& in;
    size_t at;
    size_t end;

    // The next field: its tag and content; false when it runs past the end.
    bool field(uint8_t* tag, std::string* content) {
        // The bounds are checked by subtracting from what is left, so a huge length cannot wrap
        // around. On failure the position does not move.
        if (end - at < 2) return false;
        *tag = uint8_t(in[at]);
        size_t length = uint8_t(in[at + 1]);
        size_t head = 2;
        if (length & 0x80) {
            size_t count = length & 0x7F;
            // A count of 0 is BER's indefinite length, which is not taken; more than two length
            // bytes are refused as well.
            if (count < 1 || count > 2 || end - at < 2 + count) return false;
            length = 0;
            for (size_t k = 0; k < count; ++k)
                length = length << 8 | uint8_t(in[at + 2 + k]);
            head += count;
        }
        if (length > end - at - head) return false;
        *content = in.substr(at + head, length);
        at += head + length;
        return true;
    }
    // A field with the wrong tag is still consumed, so after a false the reader cannot try another
    // type on it.
    bool expect(uint8_t want, std::string* content) {
        uint8_t tag = 0;
        return field(&tag, content) && tag == want;
    }
    bool number(int64_t* value) {
        std::string c;
        if (!expect(TAG_INTEGER, &c) || c.empty() || c.size() > 4) return false;
        // Starting from -1 extends the sign: the single byte 80 gives -1 * 256 + 128 = -128.
        int64_t v = (c[0] & 0x80) ? -1 : 0;
        for (char b : c)
            v = v * 256 + uint8_t(b);
        *value = v;
        return true;
    }
};

// Reverses oid: a first byte of 43 gives 1 and 3. Content that ends in a byte with the high bit
// set stops in the middle of an arc and is refused.
bool parse_oid(const std::string& content, Arcs* arcs) {
    if (content.empty()) return false;
    uint8_t first = uint8_t(content[0]);
    arcs->push_back(first < 80 ? first / 40 : 2);
    arcs->push_back(first < 80 ? first % 40 : first - 80);
    uint32_t v = 0;
    for (size_t i = 1; i < content.size(); ++i) {
        v = v << 7 | (uint8_t(content[i]) & 0x7F);
        if (!(content[i] & 0x80)) {
            arcs->push_back(v);
            v = 0;
        }
    }
    return !(content.back() & 0x80);
}

// One request or response PDU: tag, request id, error status, the first varbind.
struct Pdu {
    uint8_t tag = 0;
    int64_t id = 0;
    int64_t status = 0;
    Arcs name;
    uint8_t value_tag = 0;
    std::string value;
};

// Each level must be used up exactly, so trailing bytes or a second varbind make the PDU
// malformed. On failure pdu keeps the fields read so far, which take_answer still logs. The error
// index is read only to get past it.
bool parse_pdu(const std::string& bytes, Pdu* pdu) {
    Reader whole{bytes, 0, bytes.size()};
    std::string body;
    if (!whole.field(&pdu->tag, &body) || whole.at != bytes.size()) return false;
    Reader r{body, 0, body.size()};
    int64_t index = 0;
    std::string list;
    std::string varbind;
    std::string name;
    if (!r.number(&pdu->id) || !r.number(&pdu->status) || !r.number(&index) ||
        !r.expect(TAG_SEQUENCE, &list) || r.at != body.size())
        return false;
    Reader l{list, 0, list.size()};
    if (!l.expect(TAG_SEQUENCE, &varbind) || l.at != list.size()) return false;
    Reader v{varbind, 0, varbind.size()};
    return v.expect(TAG_OID, &name) && parse_oid(name, &pdu->name) &&
           v.field(&pdu->value_tag, &pdu->value) && v.at == varbind.size();
}

std::string response(int64_t id, uint32_t status, const Arcs& name, const std::string& value) {
    std::string varbind = tlv(TAG_SEQUENCE, oid(name) + value);
    // The error index counts varbinds from 1, and there is just one, so any error points at it.
    return tlv(PDU_RESPONSE, integer(id) + integer(status) + integer(status ? 1 : 0) +
                                 tlv(TAG_SEQUENCE, varbind));
}

// Cell (column, row) of the alert (1) or counter (2) table: 1.3.6.1.4.1.9157.4.t.1.1.c.r
Arcs cell(uint32_t table, uint32_t column, uint32_t row) {
    return {1, 3, 6, 1, 4, 1, 9157, 4, table, 1, 1, column, row};
}

// These follow the layout of cell: 13 arcs, with the column at index 11 and the row last. They
// must change together with it.
constexpr size_t CELL_ARCS = 13;
constexpr size_t COLUMN_ARC = 11;

} // namespace

ZeloAgent::ZeloAgent(Log log) : log_(std::move(log)) {
    struct Alert {
        uint32_t code;
        uint32_t present;
        uint32_t severity;
        const char* text;
    };
    // Severity 3 is an error the status page shows in red.
    const Alert alerts[] = {
        {5, 1, 3, "Paper jam"}, {9, 1, 2, "Toner <K> low"}, {12, 0, 3, "Cover open"}};
    auto number = [this](Arcs name, uint32_t n) {
        rows_.push_back({std::move(name), false, "", n});
    };
    auto text = [this](Arcs name, std::string t) {
        rows_.push_back({std::move(name), true, std::move(t), 0});
    };
    for (const Alert& a : alerts) {
        number(cell(1, 1, a.code), a.code);
        number(cell(1, 2, a.code), a.present);
        number(cell(1, 3, a.code), 1);
        text(cell(1, 4, a.code), a.text);
        number(cell(1, 5, a.code), a.severity);
        text(cell(1, 6, a.code), "");
    }
    for (uint32_t row : {0u, 1u}) {
        number(cell(2, 1, row), row);
        number(cell(2, 2, row), 1000 + row);
        number(cell(2, 3, row), 1);
        text(cell(2, 4, row), row ? "Colour pages" : "Total pages");
        text(cell(2, 5, row), "pages");
        text(cell(2, 6, row), "");
    }
    // Rows are added one table row at a time, but names order by column first, so the sort is what
    // lets next_after return the first larger name.
    std::sort(rows_.begin(), rows_.end(),
              [](const Row& a, const Row& b) { return a.name < b.name; });
}

// The out string gets the header as well as the content, ready for parse_pdu. On false both
// strings are left as they were, so the caller can append more bytes and try again.
bool ZeloAgent::next_tlv(std::string* buffer, std::string* out) {
    Reader r{*buffer, 0, buffer->size()};
    uint8_t tag = 0;
    std::string content;
    if (!r.field(&tag, &content)) return false;
    *out = buffer->substr(0, r.at);
    buffer->erase(0, r.at);
    return true;
}

ZeloAgent::Row* ZeloAgent::find(const Arcs& name) {
    for (Row& r : rows_)
        if (r.name == name) return &r;
    return nullptr;
}

// The name need not exist. Vectors compare arc by arc and a prefix sorts before its extensions, so
// a walk can start at a table's prefix. After column 1, row 12 of the alert table comes column 2,
// row 5.
const ZeloAgent::Row* ZeloAgent::next_after(const Arcs& name) const {
    for (const Row& r : rows_)
        if (r.name > name) return &r;
    return nullptr;
}

namespace {

std::string value_of(bool text, const std::string& t, uint32_t n) {
    return text ? tlv(TAG_OCTETS, t) : integer(n);
}

} // namespace

// A malformed PDU or one of another kind is logged and gets an empty string, without counting as
// answered. On an error status the reply repeats the requested name with a null value.
std::string ZeloAgent::answer(const std::string& bytes) {
    Pdu pdu;
    if (!parse_pdu(bytes, &pdu) ||
        (pdu.tag != PDU_GET && pdu.tag != PDU_NEXT && pdu.tag != PDU_SET)) {
        log_("\"op\":\"zelo_request\",\"bad\":true,\"hex\":" + json_hex(bytes));
        return "";
    }
    answered_ += 1;
    const std::string null = tlv(TAG_NULL, "");
    uint32_t status = 0;
    Arcs name = pdu.name;
    std::string value = null;
    if (pdu.tag == PDU_GET || pdu.tag == PDU_SET) {
        Row* row = find(name);
        // Column 3 is the one writable column; it holds numbers in both tables, so a set must
        // bring an integer.
        bool settable = row && name.size() == CELL_ARCS && name[COLUMN_ARC] == 3;
        if (!row) {
            status = NO_SUCH_NAME;
        } else if (pdu.tag == PDU_SET && (!settable || pdu.value_tag != TAG_INTEGER)) {
            status = READ_ONLY;
        } else {
            if (pdu.tag == PDU_SET) {
                // parse_pdu kept only the content, while number reads a whole field, so the tag
                // and length are put back first. A set of -1 is stored as 0xFFFFFFFF, which
                // integer encodes as FF again.
                std::string wrapped = tlv(TAG_INTEGER, pdu.value);
                Reader r{wrapped, 0, wrapped.size()};
                int64_t v = 0;
                if (r.number(&v)) row->number = uint32_t(v);
            }
            value = value_of(row->text, row->value, row->number);
        }
    } else if (const Row* row = next_after(name)) {
        // The reply carries the name of the row found, which the host sends back to continue its
        // walk; the log keeps the name it asked for.
        name = row->name;
        value = value_of(row->text, row->value, row->number);
    } else {
        status = NO_SUCH_NAME;
    }
    const char* kind = pdu.tag == PDU_GET ? "get" : pdu.tag == PDU_NEXT ? "next" : "set";
    log_(std::string("\"op\":\"zelo_request\",\"pdu\":\"") + kind +
         "\",\"name\":" + json_string(dotted(pdu.name)) + ",\"status\":" + std::to_string(status) +
         (pdu.tag == PDU_SET ? ",\"value\":" + json_hex(pdu.value) : ""));
    return response(pdu.id, status, name, value);
}

std::string ZeloAgent::request(const std::string& kind, const std::string& text) {
    Arcs name;
    if ((kind != "get" && kind != "next") || !parse_dotted(text, &name)) return "";
    // Ids run from 0 to 32766, so they are never negative and cannot equal the -1 that means
    // nothing is awaited.
    int64_t id = next_id_++ % 0x7FFF;
    // One id is remembered: a new request replaces it, and a late answer to the earlier one then
    // counts as bad.
    waiting_id_ = id;
    std::string varbind = tlv(TAG_SEQUENCE, oid(name) + tlv(TAG_NULL, ""));
    return tlv(kind == "get" ? PDU_GET : PDU_NEXT,
               integer(id) + integer(0) + integer(0) + tlv(TAG_SEQUENCE, varbind));
}

void ZeloAgent::take_answer(const std::string& bytes) {
    Pdu pdu;
    // An error status from the host still counts as a good answer; only the form, the tag and the
    // id matter.
    bool ok = parse_pdu(bytes, &pdu) && pdu.tag == PDU_RESPONSE && pdu.id == waiting_id_;
    if (ok) {
        checked_ += 1;
        // Cleared so that a repeat of the same answer counts as bad. A bad answer leaves the id in
        // place, and the right one can still arrive.
        waiting_id_ = -1;
    } else {
        bad_ += 1;
    }
    log_(std::string("\"op\":\"zelo_answer\",\"ok\":") + (ok ? "true" : "false") +
         ",\"id\":" + std::to_string(pdu.id) + ",\"status\":" + std::to_string(pdu.status) +
         ",\"name\":" + json_string(dotted(pdu.name)) +
         ",\"type\":" + std::to_string(pdu.value_tag) + ",\"value\":" + json_hex(pdu.value) +
         ",\"hex\":" + json_hex(bytes));
}

std::string ZeloAgent::state_fields() const {
    // Fields without braces, for the caller to place inside a JSON object.
    return "\"zelo_answered\":" + std::to_string(answered_) +
           ",\"zelo_checked\":" + std::to_string(checked_) +
           ",\"zelo_bad\":" + std::to_string(bad_);
}
