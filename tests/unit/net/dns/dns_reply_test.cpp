// The DNS wire format: the query bytes, name expansion with compression pointers and the
// checks every reply goes through before an address is taken from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/dns/dns_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds into a buffer of the largest query size and cuts it to the length returned. A refused
// name returns 0 and so gives an empty vector.
Bytes query_for(const char* name, uint16_t id = 0x1234) {
    Bytes q(DNS_QUERY_MAX);
    q.resize(dns_build_query(q.data(), q.size(), name, id));
    return q;
}

// Writes a name in wire form: each label behind its length byte, then a zero byte. "host.example"
// becomes 4 host 7 example 0. Labels are not checked, so one over 63 bytes would set the top bits
// that mark a pointer.
void put_name(Bytes& b, const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
        size_t end = dotted.find('.', start);
        if (end == std::string::npos) end = dotted.size();
        b.push_back(static_cast<uint8_t>(end - start));
        b.insert(b.end(), dotted.begin() + static_cast<long>(start),
                 dotted.begin() + static_cast<long>(end));
        start = end + 1;
    }
    b.push_back(0);
}

// Writes what follows a record's owner name: ten fixed bytes, high byte first, then the data. The
// length field always matches `data`, so cases that need a wrong length change the bytes
// afterwards.
void put_record(Bytes& b, uint16_t type, uint16_t klass, uint32_t ttl, const Bytes& data) {
    b.insert(b.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                       static_cast<uint8_t>(klass >> 8), static_cast<uint8_t>(klass),
                       static_cast<uint8_t>(ttl >> 24), static_cast<uint8_t>(ttl >> 16),
                       static_cast<uint8_t>(ttl >> 8), static_cast<uint8_t>(ttl),
                       static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
    b.insert(b.end(), data.begin(), data.end());
}

// The reply header of a query (QR, RD, RA set) with `answers` answers, then its question.
Bytes reply_head(const Bytes& query, uint16_t answers) {
    // Starting from the query keeps its id and question, which a reply must repeat to be accepted.
    Bytes r = query;
    r[2] = 0x81;
    r[3] = 0x80;
    r[6] = static_cast<uint8_t>(answers >> 8);
    r[7] = static_cast<uint8_t>(answers);
    return r;
}

// The two top bits of 0xC0 mark a compression pointer. Offset 12 is the first byte after the
// header, where the question's name starts.
const Bytes POINTER_TO_QUESTION = {0xC0, 12};

TEST(DnsQuery, BytesOfAnAQuery) {
    Bytes q = query_for("printer.example", 0xBEEF);
    Bytes expected = {0xBE, 0xEF, 0x01, 0x00, 0,   1,   0,   0,   0,   0, 0,
                      0,    7,    'p',  'r',  'i', 'n', 't', 'e', 'r', 7, 'e',
                      'x',  'a',  'm',  'p',  'l', 'e', 0,   0,   1,   0, 1};
    EXPECT_EQ(q, expected);
    // The 18 extra bytes are the header (12), the type and class (4), the first label's length
    // byte and the closing zero. Each dot turns into the next label's length byte, so it adds
    // nothing: 15 + 18 = 33.
    EXPECT_EQ(q.size(), strlen("printer.example") + 18);
}

// A refusal is a length of 0. Empty labels cannot be sent because a zero length byte ends the
// name, and 64 is one more than a label's length byte can hold beside the two pointer bits. One
// trailing dot is allowed.
TEST(DnsQuery, RefusesNamesThatCannotBeSent) {
    uint8_t out[DNS_QUERY_MAX];
    for (const char* name : {"", ".", "a..b", ".a"})
        EXPECT_EQ(dns_build_query(out, sizeof out, name, 1), 0u) << name;
    std::string long_label(64, 'a');
    EXPECT_EQ(dns_build_query(out, sizeof out, long_label.c_str(), 1), 0u);
    EXPECT_GT(dns_build_query(out, sizeof out, "host.", 1), 0u); // a fully qualified name
}

TEST(DnsExpand, FollowsBackwardPointersOnly) {
    Bytes m(12, 0);
    put_name(m, "mail.example");                                               // at 12
    // "mail" takes five bytes with its length byte, so "example" starts at 17. The whole name
    // takes 14 bytes, which puts the next one at 26.
    size_t suffix = 12 + 5;                                                    // "example"
    m.insert(m.end(), {3, 'w', 'w', 'w', 0xC0, static_cast<uint8_t>(suffix)}); // at 26
    char out[DNS_NAME_SIZE];
    size_t pos = 26;
    EXPECT_EQ(dns_expand_name(m.data(), m.size(), &pos, out, sizeof out), 11);
    EXPECT_STREQ(out, "www.example");
    // The position ends just behind the two pointer bytes, not where the jump led, so a caller can
    // go on reading the record that follows the name.
    EXPECT_EQ(pos, m.size());

    struct Case {
        const char* what;
        Bytes message;
        size_t start;
    };
    Bytes head(12, 0);
    // Puts the tail behind an empty 12-byte header, so the tail's first byte is at offset 12 and
    // the pointers below are counted from there.
    auto with = [&](Bytes tail) {
        Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // In the loop case the walk would go from 14 to 16, on to 12, over the label "a" and back to
    // 14. A dot inside a label is refused because the expanded text could not be told from two
    // labels.
    const Case bad[] = {
        {"pointer to itself", with({0xC0, 12}), 12},
        {"pointer forward", with({0xC0, 14, 1, 'a', 0}), 12},
        {"two pointers in a loop", with({1, 'a', 0xC0, 16, 0xC0, 12}), 14},
        {"label past the end", with({5, 'a', 'b'}), 12},
        {"no terminating zero", with({1, 'a'}), 12},
        {"cut pointer", with({0xC0}), 12},
        {"extended label type", with({0x40, 'a', 0}), 12},
        {"dot inside a label", with({3, 'a', '.', 'b', 0}), 12},
        {"control byte in a label", with({1, '\n', 0}), 12},
        {"start outside", with({}), 40},
    };
    for (const auto& c : bad) {
        // The call takes the position by pointer and may move it, so every case starts from its
        // own copy.
        size_t p = c.start;
        EXPECT_EQ(dns_expand_name(c.message.data(), c.message.size(), &p, out, sizeof out), -1)
            << c.what;
    }
}

TEST(DnsExpand, CapsTheJumpsOfAPointerChain) {
    Bytes m(12, 0);
    m.insert(m.end(), {1, 'a', 0}); // at 12
    // Each pointer points at the one before: a chain of backward jumps.
    size_t previous = 12;
    // Pointer i sits at 15 + 2i and needs i + 1 jumps to reach the label "a". Only the low offset
    // byte is written, so the chain has to stay below offset 256.
    for (int i = 0; i < DNS_MAX_JUMPS + 2; ++i) {
        size_t at = m.size();
        m.insert(m.end(), {0xC0, static_cast<uint8_t>(previous)});
        previous = at;
    }
    char out[DNS_NAME_SIZE];
    // This is pointer DNS_MAX_JUMPS - 1, which needs exactly DNS_MAX_JUMPS jumps and must still
    // expand. The last pointer, tried next, needs two more and must fail.
    size_t short_chain = 15 + 2 * (DNS_MAX_JUMPS - 1);
    size_t p = short_chain;
    EXPECT_EQ(dns_expand_name(m.data(), m.size(), &p, out, sizeof out), 1);
    p = previous;
    EXPECT_EQ(dns_expand_name(m.data(), m.size(), &p, out, sizeof out), -1);
}

TEST(DnsExpand, OutputBoundedByItsBuffer) {
    Bytes m(12, 0);
    // Five labels of 63 and their four dots make 319 characters, more than the name buffer takes,
    // although each label is valid by itself.
    for (int i = 0; i < 5; ++i) {
        m.push_back(63);
        m.insert(m.end(), 63, 'x');
    }
    m.push_back(0);
    char out[DNS_NAME_SIZE];
    size_t p = 12;
    EXPECT_EQ(dns_expand_name(m.data(), m.size(), &p, out, sizeof out), -1);
    // "abcd" has four characters and needs a fifth byte for its terminator, so a buffer of four is
    // one too small.
    char small[4];
    Bytes n(12, 0);
    put_name(n, "abcd");
    p = 12;
    EXPECT_EQ(dns_expand_name(n.data(), n.size(), &p, small, sizeof small), -1);
}

// An answer record whose owner is the question's name (a pointer) or a given name.
void answer(Bytes& r, const std::string& owner, uint16_t type, uint32_t ttl, const Bytes& data,
            uint16_t klass = 1) {
    if (owner.empty())
        r.insert(r.end(), POINTER_TO_QUESTION.begin(), POINTER_TO_QUESTION.end());
    else
        put_name(r, owner);
    put_record(r, type, klass, ttl, data);
}

Bytes name_data(const std::string& dotted) {
    Bytes b;
    put_name(b, dotted);
    return b;
}

// One reply and its expected outcome. The address and TTL are compared only when the reply is
// accepted.
struct ReplyCase {
    const char* what;
    Bytes reply;
    bool accepted;
    uint8_t address[4];
    uint32_t ttl;
};

// Each case rebuilds `r` from the query, appends records, may damage a few bytes and hands a copy
// to `add`, so no change carries over to the next case. The record count given to reply_head has
// to be kept in step with the answers by hand, except where a mismatch is the point.
std::vector<ReplyCase> reply_cases(const Bytes& q) {
    const Bytes addr = {192, 0, 2, 7};
    std::vector<ReplyCase> cases;
    auto add = [&](const char* what, Bytes r, bool ok, uint32_t ttl = 0, Bytes a = {192, 0, 2, 7}) {
        cases.push_back({what, std::move(r), ok, {a[0], a[1], a[2], a[3]}, ttl});
    };
    Bytes r;
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), add("plain A answer", r, true, 300);
    // Owner names in a reply match without regard to case, unlike names looked up in the cache.
    r = reply_head(q, 1), answer(r, "PRINTER.example", 1, 60, addr);
    add("owner in other case", r, true, 60);
    // The A record belongs to the alias's target, so the parser has to follow the CNAME to accept
    // it. The expected TTL, 40, is the A record's and also the smaller of the two.
    r = reply_head(q, 2), answer(r, "", 5, 50, name_data("host.example")),
    answer(r, "host.example", 1, 40, {192, 0, 2, 9});
    add("CNAME then its A record", r, true, 40, {192, 0, 2, 9});
    r = reply_head(q, 3), answer(r, "", 5, 50, name_data("a.example")),
    answer(r, "a.example", 5, 50, name_data("b.example")), answer(r, "b.example", 1, 9, addr);
    add("chain of two CNAMEs", r, true, 9);
    r = reply_head(q, 2), answer(r, "", 5, 50, name_data("host.example")),
    answer(r, "other.example", 1, 40, addr);
    add("A record of an unrelated name after a CNAME", r, false);
    r = reply_head(q, 1), answer(r, "", 5, 50, name_data("host.example"));
    add("CNAME without its A record", r, false);
    // A TTL is a 31-bit number, so one with the top bit set is taken as zero instead of a lifetime
    // of many years.
    r = reply_head(q, 1), answer(r, "", 1, 0x80000000u, addr);
    add("TTL with the top bit set counts as 0", r, true, 0);
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), r[0] ^= 1;
    add("other id", r, false);
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), r[2] &= 0x7F;
    add("not a response", r, false);
    // The low four bits of byte 3 are the response code and 3 is the name error. The reply is
    // refused even though it carries a usable A record.
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), r[3] |= 3;
    add("name error", r, false);
    r = reply_head(q, 0);
    add("no answers", r, false);
    // Byte 12 is the length of the first label, so byte 13 is the "p" of "printer".
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), r[13] = 'q';
    add("question changed", r, false);
    r = reply_head(q, 1), answer(r, "", 1, 300, addr, 3);
    add("class other than IN", r, false);
    r = reply_head(q, 1), answer(r, "", 28, 300, Bytes(16, 1));
    add("AAAA only", r, false);
    r = reply_head(q, 1), answer(r, "", 1, 300, {192, 0, 2});
    add("A record of three bytes", r, false);
    // The record still announces four data bytes but only two are left.
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), r.resize(r.size() - 2);
    add("data cut short", r, false);
    // The four address bytes are last, so the fifth byte from the end is the low byte of the data
    // length. It now announces 64 bytes.
    r = reply_head(q, 1), answer(r, "", 1, 300, addr), r[r.size() - 5] = 0x40;
    add("data length beyond the packet", r, false);
    // The parser is done at the first matching address and never reaches the second record that
    // the header promises.
    r = reply_head(q, 2), answer(r, "", 1, 300, addr);
    add("answer count larger than the answers (first still taken)", r, true, 300);
    // The owner is the first thing after the question, at offset q.size(), so this pointer leads
    // to its own first byte.
    r = reply_head(q, 1), r.insert(r.end(), {0xC0, static_cast<uint8_t>(q.size())});
    put_record(r, 1, 1, 300, addr);
    add("owner pointer to itself", r, false);
    // Owner pointer (2), type (2), class (2), TTL (4) and data length (2) take 12 bytes, so the
    // data starts at q.size() + 12 and the pointer there leads to itself.
    r = reply_head(q, 1), answer(r, "", 5, 50, {0xC0, static_cast<uint8_t>(q.size() + 12)});
    add("CNAME pointing forward into itself", r, false);
    r = Bytes(q.begin(), q.begin() + 6);
    add("shorter than a header", r, false);
    return cases;
}

TEST(DnsReply, TableOfReplies) {
    Bytes q = query_for("printer.example");
    for (const auto& c : reply_cases(q)) {
        DnsAnswer a{};
        bool ok = dns_parse_reply(c.reply.data(), c.reply.size(), q.data(), q.size(),
                                  "printer.example", &a);
        EXPECT_EQ(ok, c.accepted) << c.what;
        // Address and TTL mean something only for an accepted reply. A wrong verdict has already
        // been reported above.
        if (!ok || !c.accepted) continue;
        EXPECT_EQ(memcmp(a.address, c.address, 4), 0) << c.what;
        EXPECT_EQ(a.ttl, c.ttl) << c.what;
    }
}

TEST(DnsReply, EveryTruncationIsRefusedWithoutReadingPastIt) {
    Bytes q = query_for("printer.example");
    Bytes r = reply_head(q, 2);
    // The address comes last, behind the CNAME, so every shorter prefix lacks something the parser
    // needs. With the address in the first of two records, a cut behind it would still be
    // accepted.
    answer(r, "", 5, 50, name_data("host.example"));
    answer(r, "host.example", 1, 40, {192, 0, 2, 9});
    for (size_t len = 0; len < r.size(); ++len) {
        Bytes cut(r.begin(), r.begin() + static_cast<long>(len)); // exact size: ASan sees overreads
        DnsAnswer a{};
        EXPECT_FALSE(
            dns_parse_reply(cut.data(), cut.size(), q.data(), q.size(), "printer.example", &a))
            << len;
    }
}

} // namespace
