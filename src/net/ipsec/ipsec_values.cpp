// What the IPsec rows may hold: a value reaches setkey.conf, racoon.conf or psk.txt as it
// stands, so nothing in it may end a statement, open a block or start a line.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ipv4_text.h"
#include "net/ipsec/ipsec.h"
#include "params/params.h"

namespace {

// Decides whether a text may be stored in an IPsec row. A full parameter name is first resolved to
// its store row, the row is reduced to prefix and element, and ipsec_value_valid picks the
// matching check from these: address, list, lifetime or plain word. The text is judged as it
// stands, neither trimmed nor changed, and names are compared with case. The two address checks
// also serve rule_remote, which drops a malformed remote when the files are written.
constexpr const char* MODES[] = {"main", "aggressive", "base"};
constexpr const char* PH2_ENCRYPTION[] = {"3des", "des", "aes", "des_iv64", "des_iv32", "null_enc"};
constexpr const char* PH2_AUTHENTICATION[] = {"hmac_md5", "hmac_sha1", "non_auth"};
// Ten digits are enough for 4294967295, the largest lifetime accepted.
constexpr size_t LIFETIME_DIGITS = 10;

bool all_digits(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The "/len" part: digits only, within 0..most; *prefix gets it (most when there is none).
bool prefix_part(const char* slash, int most, int* prefix) {
    *prefix = most;
    if (!slash) return true;
    const char* digits = slash + 1;
    // At most three digits reach atoi, so it cannot overflow: "/032" passes as 32, "/0032" is
    // refused.
    if (!all_digits(digits) || strlen(digits) > 3) return false;
    int n = atoi(digits);
    if (n > most) return false;
    *prefix = n;
    return true;
}

template <size_t N> bool in_table(const char* const (&table)[N], const std::string& item) {
    for (const char* name : table)
        if (item == name) return true;
    return false;
}

bool is_service(const std::string& item) {
    for (const IpsecService& s : IPSEC_SERVICES)
        if (item == s.name) return true;
    return false;
}

// A list of items joined by ",", each accepted by `known`; empty is allowed.
template <typename Known> bool list_valid(const char* text, Known known) {
    // Without this exit an empty text would be checked as one empty item and refused.
    if (!*text) return true;
    std::string rest = text;
    size_t start = 0;
    while (true) {
        size_t comma = rest.find(',', start);
        // For the last item the count is npos, which takes the rest of the string. "IPP," leaves
        // an empty last item and "IPP, LPR" an item with a leading blank; neither is in a table,
        // so both lists are refused.
        std::string item = rest.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!known(item)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Names and keys: printable, without what ends a statement, opens a block, quotes or
// comments in the files, nor a blank (psk.txt separates address and key by blanks).
bool plain_word(const char* text, bool blanks) {
    // Read as unsigned, bytes from 0x80 up (UTF-8 letters) pass the control character test; as
    // signed char they would be negative and refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) return false;
        if (strchr(";{}\"#\\", *p)) return false;
        if (*p == ' ' && !blanks) return false;
    }
    return true;
}

bool lifetime_valid(const char* text) {
    // The length is limited before the conversion, and the value is then compared in 64 bits, so
    // "4294967296" is refused instead of wrapping to 0.
    return !*text || (all_digits(text) && strlen(text) <= LIFETIME_DIGITS &&
                      strtoull(text, nullptr, 10) <= 0xFFFFFFFFull);
}

bool element_is(const char* element, const char* name) {
    return strcmp(element, name) == 0;
}

} // namespace

bool ipsec_ipv4_remote_valid(const char* text, int* prefix) {
    const char* slash = strchr(text, '/');
    std::string address(text, slash ? static_cast<size_t>(slash - text) : strlen(text));
    uint8_t bytes[4];
    return ipv4_parse_decimal(address.c_str(), bytes) && prefix_part(slash, 32, prefix);
}

bool ipsec_ipv6_valid(const char* text, int* prefix) {
    const char* slash = strchr(text, '/');
    std::string address(text, slash ? static_cast<size_t>(slash - text) : strlen(text));
    in6_addr bytes;
    return inet_pton(AF_INET6, address.c_str(), &bytes) == 1 && prefix_part(slash, 128, prefix);
}

bool ipsec_value_valid(const char* prefix, const char* element, const char* text) {
    if (!prefix || !element || !text) return true;
    // Only receives the prefix length the address checks report; it plays no part in the answer.
    int length = 0;
    if (strcmp(prefix, "iaddr_tmpl") == 0) {
        if (element_is(element, "_ip_remote"))
            return !*text || ipsec_ipv4_remote_valid(text, &length);
        if (element_is(element, "_ip6_local") || element_is(element, "_ip6_remote"))
            return !*text || ipsec_ipv6_valid(text, &length);
    }
    if (strcmp(prefix, "iserv_tmpl") == 0 && element_is(element, "_services"))
        return list_valid(text, is_service);
    if (strcmp(prefix, "ipsec_key_exchange") == 0) {
        if (element_is(element, "_modes"))
            return list_valid(text, [](const std::string& s) { return in_table(MODES, s); });
        if (element_is(element, "_encryption_algo_ph2"))
            return list_valid(text,
                              [](const std::string& s) { return in_table(PH2_ENCRYPTION, s); });
        if (element_is(element, "_auth_algo_ph2"))
            return list_valid(text,
                              [](const std::string& s) { return in_table(PH2_AUTHENTICATION, s); });
        if (element_is(element, "_lifetime_ph1") || element_is(element, "_lifetime_ph2"))
            return lifetime_valid(text);
    }
    // A key must be one word, whereas names may hold blanks.
    if (element_is(element, "_psk")) return plain_word(text, false);
    if (element_is(element, "_name")) return plain_word(text, true);
    return plain_word(text, true);
}

bool ipsec_field_name(const char* name) {
    // Compares only the beginning, so "ipsec" also covers names such as "ipsec_rule1_enabled" and
    // "ipsec_testmode".
    for (const char* prefix : {"ipsec", "iaddr_tmpl", "iserv_tmpl"})
        if (strncmp(name, prefix, strlen(prefix)) == 0) return true;
    return false;
}

bool ipsec_row_accepts(const ParamEntry* row, const char* text) {
    // Only text rows with a prefix are judged here; rows of other types are accepted.
    if (!row || !row->prefix || row->type != PT_TEXT) return true;
    return ipsec_value_valid(row->prefix, row->name, text);
}

bool ipsec_field_valid(const char* name, const char* text) {
    if (!name || !ipsec_field_name(name)) return true;
    void* field = nullptr;
    // Only the row is needed, not the field address. A name the store does not know gives a null
    // row if none is found, which ipsec_row_accepts lets through.
    const ParamEntry* row = params_find(name, &field);
    return ipsec_row_accepts(row, text);
}
