// SLP service request parsing and service reply building (pure functions on bytes).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/ipv4_text.h"
#include "net/slp/slp.h"

namespace {

// Searched for in requests and also written as the start of the URL in replies, so both sides
// always agree.
constexpr char SERVICE_TYPE[] = "service:x-qevps:";
// Longest attribute name looked at; it bounds the local copy in take_item.
constexpr size_t WORD_MAX = 50;

// Big-endian, as on the wire: bytes 0x01 0x2C give 300.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A 2-byte length and its text at `*at`, within `end`; advances past both.
bool take_text(const uint8_t* message, size_t end, size_t* at, size_t* text_at, size_t* text_len) {
    // Needs *at <= end, otherwise the unsigned subtraction would wrap. Both callers' uses keep
    // this, since parsing starts at SLP_HEADER, which is below the total, and each success leaves
    // *at within end.
    if (end - *at < 2) return false;
    size_t n = get16(message + *at);
    *at += 2;
    if (n > end - *at) return false;
    *text_at = *at;
    *text_len = n;
    *at += n;
    return true;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One where-clause item "[(]NAME == VALUE[)]"; false when a known attribute is malformed.
bool take_item(char* item, SlpQuery* q) {
    while (is_space(*item) || *item == '(')
        ++item;
    char* end = item + strlen(item);
    // Trimming writes terminators into the caller's text, so the value needs no end mark of its
    // own.
    while (end > item && (is_space(end[-1]) || end[-1] == ')'))
        *--end = '\0';
    size_t word = 0;
    while (item[word] && !is_space(item[word]) && item[word] != '=')
        ++word;
    // An empty item or an overlong word is ignored, not refused, so an empty where-clause parses
    // as a query without conditions.
    if (word == 0 || word > WORD_MAX) return true; // not one of ours
    char* rest = item + word;
    while (is_space(*rest))
        ++rest;
    // Any operator other than == makes the item count as unknown, and it is skipped.
    if (rest[0] != '=' || rest[1] != '=') return true;
    rest += 2;
    while (is_space(*rest))
        ++rest;
    char name[WORD_MAX + 1];
    memcpy(name, item, word);
    name[word] = '\0';
    if (strcasecmp(name, "X-QEV-NAME") == 0) {
        // The value runs to the end of the item, so a name may hold inner spaces but no comma,
        // since parse_where splits there first.
        size_t n = strlen(rest);
        if (n > SLP_NAME_MAX) return false;
        memcpy(q->name, rest, n + 1);
        q->has_name = true;
    } else if (strcasecmp(name, "X-QEV-IP") == 0) {
        // A bad address refuses the whole request. When an attribute is repeated, the last one
        // wins.
        q->has_ip = ipv4_parse_decimal(rest, q->ip);
        return q->has_ip;
    } else if (strcasecmp(name, "X-QEV-IPMASK") == 0) {
        q->has_mask = ipv4_parse_decimal(rest, q->mask);
        return q->has_mask;
    } else if (strcasecmp(name, "X-QEV-IPGATE") == 0) {
        q->has_gate = ipv4_parse_decimal(rest, q->gate);
        return q->has_gate;
    }
    return true;
}

// Cuts the text into items in place by overwriting each comma with a terminator; the next start is
// taken from the saved comma position.
bool parse_where(char* where, SlpQuery* q) {
    for (char* item = where; item;) {
        char* comma = strchr(item, ',');
        if (comma) *comma = '\0';
        if (!take_item(item, q)) return false;
        item = comma ? comma + 1 : nullptr;
    }
    return true;
}

} // namespace

// On false the query may be partly filled and must not be used.
bool slp_parse_request(const uint8_t* message, size_t length, SlpQuery* q) {
    *q = SlpQuery{};
    if (!message || length <= SLP_HEADER || message[0] != 1 || message[1] != 1) return false;
    size_t total = get16(message + 2);
    // The message's own length field is the bound for everything after it; extra bytes in the
    // datagram are ignored.
    if (total <= SLP_HEADER || total > length) return false;
    memcpy(q->header, message, SLP_HEADER);
    size_t at = SLP_HEADER, previous_at, previous_len, predicate_at, predicate_len;
    // The first text is only stepped over; the second is the predicate.
    if (!take_text(message, total, &at, &previous_at, &previous_len) ||
        !take_text(message, total, &at, &predicate_at, &predicate_len) ||
        predicate_len > SLP_PREDICATE_MAX)
        return false;
    char predicate[SLP_PREDICATE_MAX + 1];
    memcpy(predicate, message + predicate_at, predicate_len);
    predicate[predicate_len] = '\0';
    // The searches below stop at a NUL, so text behind one would go unseen.
    if (strlen(predicate) != predicate_len) return false; // an embedded NUL
    char* type = strstr(predicate, SERVICE_TYPE);
    if (!type) return false;
    char* end_type = strchr(type + strlen(SERVICE_TYPE), '/');
    char* end_scope = end_type ? strchr(end_type + 1, '/') : nullptr;
    if (!end_scope) return false;
    char* where = end_scope + 1;
    if (char* end_where = strchr(where, '/')) *end_where = '\0';
    return parse_where(where, q);
}

// A request without a name is answered with the current address and never changes it; a name that
// differs, ignoring case, gets no answer.
SlpDecision slp_decide(const SlpQuery& q, const SlpDevice& d) {
    SlpDecision r{};
    memcpy(r.address, d.ip, 4);
    if (q.has_name && strcasecmp(q.name, d.default_name ? d.default_name : "") != 0) return r;
    r.answer = true;
    bool addressed = q.has_name;
    // Only a unicast host address is taken (not 0.x, multicast or broadcast).
    bool usable = q.has_ip && q.ip[0] != 0 && q.ip[0] < 224;
    if (addressed && usable && memcmp(q.ip, d.ip, 4) != 0 && !d.password_set) {
        memcpy(r.address, q.ip, 4);
        r.change = true;
    }
    return r;
}

size_t slp_url(const SlpDevice& d, const uint8_t a[4], char* out, size_t capacity) {
    // The release word is split by shifts: 0x02030011 is written as 2.3.17.
    int n = snprintf(out, capacity,
                     "%s//%d.%d.%d.%d;x-qev-name=%s;x-qev-mode=prot;x-qev-ver=%d.%d.%d;"
                     "x-qev-nettype=%s;x-qev-swid=%d;x-qev-product=%s;x-qev-project=%04x:%d.%d%s",
                     SERVICE_TYPE, a[0], a[1], a[2], a[3], d.default_name ? d.default_name : "",
                     static_cast<int>(d.release >> 24), static_cast<int>((d.release >> 16) & 0xFF),
                     static_cast<int>(d.release & 0xFFFF), d.wireless ? "WLAN" : "ETHER", 1,
                     d.product_name ? d.product_name : "", static_cast<unsigned>(d.hw_project),
                     static_cast<int>(d.hw_major), static_cast<int>(d.hw_minor),
                     d.access_control && d.password_set ? ";x-limited-access" : "");
    // snprintf returns the length the full text needs, so a result equal to capacity already means
    // the terminator did not fit.
    if (n < 0 || static_cast<size_t>(n) >= capacity) return 0;
    return static_cast<size_t>(n);
}

size_t slp_build_reply(const SlpQuery& q, const char* url, uint8_t* out, size_t capacity) {
    size_t url_len = strlen(url);
    // 12 header bytes plus four 16-bit fields, then the URL without terminator: a 100-byte URL
    // gives 120. The total must also fit the 16-bit length field.
    size_t total = 20 + url_len;
    if (total > capacity || total > 0xFFFF) return 0;
    // Starting from the request's header sends bytes 5 to 11 back unchanged, including the
    // transaction id by which the requester matches the reply.
    memcpy(out, q.header, SLP_HEADER);
    out[0] = 1;
    out[1] = 2;
    put16(out + 2, static_cast<uint32_t>(total));
    out[4] = 0; // flags
    // Error code 0, then a count of one URL entry, made up of lifetime, length and text.
    put16(out + 12, 0);
    put16(out + 14, 1);
    put16(out + 16, SLP_LIFETIME);
    put16(out + 18, static_cast<uint32_t>(url_len));
    memcpy(out + 20, url, url_len);
    return total;
}
