// Name resolution, value parsing and value text of the parameter table.
#include "params/params.h"
#include "params/param_internal.h"
#include "base/ipv4_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns parameter names and value texts into fields of the shared record g_params, and turns those
// fields back into text. A name is split into array, number and element name, then matched against
// g_param_table, which yields a row and the address of its field. The parser refuses unfit text
// before it writes to the field, and the row's type selects both the conversion and the
// formatting. Added value checks, the rows' hidden flags and the wireless presence flag are state
// that outlives a call and changes what later lookups and parses accept.
ParamRecord g_params;
uint8_t g_port_kind[8];

namespace {

struct IndexedPrefix {
    const char* text;
    uint32_t flag;
};

const IndexedPrefix kIpsecPrefixes[] = {
    {"ipsec_key_exchange", PF_IPSEC_KEYX}, {"ipsec_rule", PF_IPSEC_RULE},
    {"ipsec_tmpl", PF_IPSEC_TMPL},         {"iaddr_tmpl", PF_IADDR_TMPL},
    {"iserv_tmpl", PF_ISERV_TMPL},
};
const IndexedPrefix kShortPrefixes[] = {{"lp", PF_LP}, {"pp", PF_PP}, {"ip", PF_IP}, {"nf", PF_NF}};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// A parsed indexed name: which array, which element (0-based), the element name.
struct NameParts {
    // Compared with the row's bits under PF_ARRAY_MASK, so an element name reached without its
    // array prefix finds nothing.
    uint32_t array_flag = 0; // 0: plain name
    int number = 0;          // the number as written (1-based)
    const char* rest = nullptr;
    // False when an array prefix matched but its number is out of range; lookup then gives up
    // instead of trying the text as a plain name.
    bool valid = true;
};

// Splits "lp1_mode" into PF_LP, number 1 and rest "_mode". A prefix counts only when a digit
// follows it directly, so "ip_addr", "ipv6" and "nat_local" stay plain names with rest equal to
// the whole name. The result points into name and must not outlive it.
NameParts split_name(const char* name) {
    NameParts parts;
    parts.rest = name;
    for (const IndexedPrefix& p : kIpsecPrefixes) {
        size_t n = strlen(p.text);
        if (starts_with(name, p.text) && is_digit(name[n])) {
            parts.array_flag = p.flag;
            parts.number = name[n] - '0';
            parts.rest = name + n + 1;
            parts.valid = parts.number != 0;
            return parts;
        }
    }
    // Handled apart from the other prefixes because its number may have two digits: "nat12_src"
    // gives 12 and "_src". At most two digits are consumed, and 0 or anything above 24 is invalid.
    if (starts_with(name, "nat") && is_digit(name[3])) {
        parts.array_flag = PF_NAT;
        int n = name[3] - '0';
        int len = 1;
        if (is_digit(name[4])) {
            n = n * 10 + (name[4] - '0');
            len = 2;
        }
        parts.number = n;
        parts.rest = name + 3 + len;
        parts.valid = n >= 1 && n <= 24;
        return parts;
    }
    for (const IndexedPrefix& p : kShortPrefixes) {
        if (starts_with(name, p.text) && is_digit(name[2])) {
            parts.array_flag = p.flag;
            parts.number = name[2] - '0';
            parts.rest = name + 3;
            // One digit is read, so the number is 1 to 9 here; an upper limit is not enforced,
            // since lookup wraps the number to the element count.
            parts.valid = parts.number != 0;
            return parts;
        }
    }
    return parts;
}

bool is_header(const ParamEntry* row) {
    return row->type == PT_HEADER || row->type == PT_FIRST_HEADER;
}

const char* const kUiLanguages[] = {"en", "de", "fr", "es", "it", "pt", "jp", "cn", "zh", "kr"};

// Compares two characters only, so a longer text such as "de-AT" passes by its first two letters.
bool ui_language_known(const char* text) {
    for (const char* code : kUiLanguages)
        if (strncmp(text, code, 2) == 0) return true;
    return false;
}

struct NamedValue {
    const char* name;
    uint8_t value;
};
const NamedValue kLanguages[] = {{"ASCII", 0}, {"PostScript", 1}, {"Velmora", 2},
                                 {"Auto", 5},  {"DATAMAX", 6},    {"Halvern-Z", 7}};
const NamedValue kProtocols[] = {{"ASCII", 0}, {"BCP1", 2}, {"BCP2", 4}, {"TBCP", 8}};

// Whole text as unsigned decimal digits (no sign, no spaces).
bool parse_decimal(const char* text, unsigned long long* out) {
    if (!*text) return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (!is_digit(*p)) return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Checked after each digit, so v stays within 32 bits before the next multiplication and a
        // long digit string cannot wrap the 64-bit value.
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = v;
    return true;
}

// Accepts one optional sign before the digits. The magnitude may reach 0xFFFFFFFF, so the caller
// still has to check the range of its own type.
bool parse_signed(const char* text, long long* out) {
    bool neg = false;
    // The increment skips either sign, while the comparison sets neg for a minus only.
    if (*text == '-' || *text == '+') neg = (*text++ == '-');
    unsigned long long v;
    if (!parse_decimal(text, &v)) return false;
    *out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

bool parse_hex(const char* text, unsigned long long* out) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    // Tested after the optional "0x" is skipped, so a bare "0x" is refused just like an empty
    // text.
    if (!*text) return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (!is_hex_digit(*p)) return false;
        // Setting bit 0x20 turns an upper-case letter into lower case: 'B' (0x42) becomes 'b'
        // (0x62), which gives 11.
        int d = is_digit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10;
        v = v * 16 + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    *out = v;
    return true;
}

// Four decimal groups separated by "."; each modulo 256, an empty group 0; "" is 0.0.0.0.
bool parse_ipv4(const char* text, uint8_t out[4]) {
    uint8_t v[4] = {0, 0, 0, 0};
    if (*text) {
        int group = 0;
        unsigned acc = 0;
        // The loop has no end condition because the terminating NUL must also close the last
        // group, exactly as a dot does.
        for (const char* p = text;; ++p) {
            if (*p == '.' || *p == '\0') {
                if (group > 3) return false;
                v[group++] = static_cast<uint8_t>(acc % 256);
                acc = 0;
                if (*p == '\0') break;
            } else if (is_digit(*p)) {
                // Reducing at each digit keeps acc small for any number of digits and gives the
                // same remainder: "300" runs 3, 30, 44.
                acc = (acc * 10 + static_cast<unsigned>(*p - '0')) % 256;
            } else {
                return false;
            }
        }
        // Text with fewer than three dots ends here: "1.2.3" closes only three groups and is
        // refused.
        if (group != 4) return false;
    }
    memcpy(out, v, 4);
    return true;
}

// Reads six groups of one or two hex digits separated by colons, so "0:1b:2:3:4:5" is valid. The
// bytes are collected in v first, so out stays untouched on refusal.
bool parse_mac(const char* text, uint8_t out[6]) {
    uint8_t v[6];
    const char* p = text;
    for (int i = 0; i < 6; ++i) {
        unsigned acc = 0;
        int digits = 0;
        while (is_hex_digit(*p) && digits < 2) {
            acc =
                acc * 16 + static_cast<unsigned>(is_digit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
            ++p;
            ++digits;
        }
        if (digits == 0) return false;
        v[i] = static_cast<uint8_t>(acc);
        // The index test comes first so that p does not move after the sixth group; the check
        // below the loop then sees whether the text really ends there.
        if (i < 5 && *p++ != ':') return false;
    }
    if (*p) return false;
    memcpy(out, v, 6);
    return true;
}

bool lookup_named(const NamedValue* table, size_t n, const char* text, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) {
        if (strcmp(table[i].name, text) == 0) {
            *out = table[i].value;
            return true;
        }
    }
    return false;
}

} // namespace

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Number of bytes a row's value occupies in the record. For text that is the pointer, not the
// characters; 0 means the type stores nothing.
size_t param_value_size(const ParamEntry* row) {
    switch (row->type) {
    case PT_TEXT:
        return sizeof(char*);
    case PT_U16:
        return 2;
    case PT_HEX:
    case PT_I32:
    case PT_IPV4:
        return 4;
    case PT_MAC:
        return 6;
    case PT_PORT:
    case PT_SWITCH:
    case PT_LANGUAGE:
    case PT_PRINTER:
    case PT_PROTOCOL:
        return 1;
    default:
        return 0;
    }
}

// Replaces the string owned by slot with a heap copy. Copying before freeing allows text to be the
// slot's own current string, and keeps the old value when memory runs out. The slot must hold null
// or a pointer that free accepts.
void param_text_set(char** slot, const char* text) {
    char* copy = strdup(text);
    if (!copy) return;
    free(*slot);
    *slot = copy;
}

namespace {

// The row and field of a name; hidden rows only when `by_name` and the row is set by name.
const ParamEntry* lookup(const char* name, void** field, bool by_name) {
    if (!name || !*name) return nullptr;
    NameParts parts = split_name(name);
    if (!parts.valid) return nullptr;
    for (ParamEntry* row = g_param_table; row->name; ++row) {
        if (is_header(row)) continue;
        // A hidden row is passed over rather than ending the search, so a later row with the same
        // name can still match.
        if ((row->flags & PF_HIDDEN) && !(by_name && (row->flags & PF_BY_NAME))) continue;
        if (strcmp(row->name, parts.rest) != 0) continue;
        uint32_t array = row->flags & PF_ARRAY_MASK;
        // Element names need not be unique across arrays; the array bit decides which row is
        // meant.
        if (array != parts.array_flag) continue;
        const ParamArray* a = param_array(row);
        // Converts the 1-based number to an index and wraps it to stay inside the array: with 8
        // elements, number 8 gives 7 and number 9 gives 0. A row outside the arrays uses index 0
        // and stride 0, so its own offset is the address.
        int element = a ? (parts.number - 1) % a->count : 0;
        if (field) {
            *field = reinterpret_cast<uint8_t*>(&g_params) + row->field +
                     static_cast<size_t>(element) * (a ? a->stride : 0);
        }
        return row;
    }
    return nullptr;
}

} // namespace

const ParamEntry* params_lookup(const char* name, void** field) {
    return lookup(name, field, false);
}

const ParamEntry* params_find(const char* name, void** field) {
    return lookup(name, field, true);
}

bool params_text_has_control(const char* text) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // count as control characters.
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return true;
    return false;
}

namespace {

constexpr int VALUE_CHECKS = 4;
const ParamValueCheck* g_value_checks[VALUE_CHECKS];

// Asks the registered checks in slot order and stops at the first refusal; with none registered,
// the text passes.
bool checks_accept(const ParamEntry* row, const char* text) {
    for (const ParamValueCheck* check : g_value_checks)
        if (check && check->accepts && !check->accepts(row, text)) return false;
    return true;
}

} // namespace

bool params_value_check_add(const ParamValueCheck* check) {
    for (const ParamValueCheck*& slot : g_value_checks) {
        // Slots fill from the front and are only cleared together, so a repeated check is met
        // before the first free slot and is not stored twice.
        if (slot == check) return true;
        if (!slot) {
            slot = check;
            return true;
        }
    }
    return false;
}

void params_value_checks_clear() {
    for (const ParamValueCheck*& slot : g_value_checks)
        slot = nullptr;
}

// Returns either text itself or buffer, so the result is valid only as long as both are. The
// buffer needs IPV4_PREFIX_TEXT_SIZE bytes, as the parser below provides.
const char* param_stored_text(const ParamEntry* row, const char* text, char* buffer) {
    if (row->type != PT_TEXT || !(row->flags & PF_ADDRESS)) return text;
    return ipv4_canonical(text, buffer) > 0 ? buffer : text;
}

// Validates in stages, then converts by type; the field is written only after the last test that
// can refuse. It has no effect outside the field, unlike params_parse, which also updates the
// resolver file.
int param_parse_value(const ParamEntry* row, void* field, const char* text) {
    if (!row || !field || !text) return -1;
    // 0xFF marks free flash; a value holding it could hide the records behind it.
    if (strchr(text, '\xff')) return -1;
    // A line feed would forge a record line of its own in the listing.
    if (params_text_has_control(text)) return -1;
    if (is_header(row)) return -1;
    char address[IPV4_PREFIX_TEXT_SIZE];
    // Done before the added checks and the length test, so both judge the text that will be
    // stored, not the one typed in.
    text = param_stored_text(row, text, address);
    if (!checks_accept(row, text)) return -1;
    size_t len = strlen(text);
    // For these three types lower and upper bound the value, tested after conversion; for the
    // others they bound the text length, tested right here.
    bool numeric = row->type == PT_U16 || row->type == PT_HEX || row->type == PT_I32;
    if (!numeric &&
        (static_cast<int64_t>(len) < row->lower || static_cast<int64_t>(len) > row->upper))
        return -1;
    switch (row->type) {
    case PT_TEXT: {
        // This is the mask params_format shows for a secret that is set. Refusing it keeps a
        // listed value that is sent back from replacing the real secret.
        if ((row->flags & PF_SECRET) && strcmp(text, "*****") == 0) return -1;
        if (strcmp(row->name, "language") == 0 && !ui_language_known(text)) return -1;
        param_text_set(static_cast<char**>(field), text);
        return 0;
    }
    case PT_PORT: {
        if (len != 1 || !is_digit(text[0])) return -1;
        unsigned d = static_cast<unsigned>(text[0] - '0');
        // Stored 0-based: "1" becomes 0. A digit outside 1 to printer_ports still returns 0 but
        // leaves the field as it was.
        if (d >= 1 && d <= g_product.printer_ports) *static_cast<uint8_t*>(field) = uint8_t(d - 1);
        return 0;
    }
    case PT_SWITCH: {
        if (strcmp(text, "on") == 0)
            *static_cast<uint8_t*>(field) = 1;
        else if (strcmp(text, "off") == 0)
            *static_cast<uint8_t*>(field) = 0;
        else
            return -1;
        return 0;
    }
    case PT_U16: {
        unsigned long long v;
        // The 16-bit limit is tested before the narrowing cast, so a row with wide bounds cannot
        // let 65536 be stored as 0.
        if (!parse_decimal(text, &v) || v > 0xFFFF) return -1;
        if (static_cast<int64_t>(v) < row->lower || static_cast<int64_t>(v) > row->upper) return -1;
        uint16_t u = static_cast<uint16_t>(v);
        memcpy(field, &u, 2);
        return 0;
    }
    case PT_LANGUAGE: {
        uint8_t v;
        if (!lookup_named(kLanguages, sizeof kLanguages / sizeof kLanguages[0], text, &v))
            return -1;
        // Codes 6 and 7, "DATAMAX" and "Halvern-Z", are accepted only when edition_generic()
        // holds.
        if ((v == 6 || v == 7) && !edition_generic()) return -1;
        *static_cast<uint8_t*>(field) = v;
        return 0;
    }
    case PT_HEX: {
        unsigned long long v;
        if (!parse_hex(text, &v)) return -1;
        if (static_cast<int64_t>(v) < row->lower || static_cast<int64_t>(v) > row->upper) return -1;
        uint32_t u = static_cast<uint32_t>(v);
        memcpy(field, &u, 4);
        return 0;
    }
    case PT_IPV4: {
        uint8_t v[4];
        if (!parse_ipv4(text, v)) return -1;
        memcpy(field, v, 4);
        return 0;
    }
    case PT_MAC: {
        uint8_t v[6];
        if (!parse_mac(text, v)) return -1;
        memcpy(field, v, 6);
        return 0;
    }
    case PT_PRINTER: {
        if (len != 1 || !is_digit(text[0])) return -1;
        int d = text[0] - '0';
        // As with the port, the digit is stored less one, and 0 or 9 is accepted without changing
        // the field.
        if (d >= 1 && d <= 8) *static_cast<uint8_t*>(field) = static_cast<uint8_t>(d - 1);
        return 0;
    }
    case PT_PROTOCOL: {
        uint8_t v;
        if (!lookup_named(kProtocols, sizeof kProtocols / sizeof kProtocols[0], text, &v))
            return -1;
        *static_cast<uint8_t*>(field) = v;
        return 0;
    }
    case PT_I32: {
        long long v;
        if (!parse_signed(text, &v) || v < INT32_MIN || v > INT32_MAX) return -1;
        if (v < row->lower || v > row->upper) return -1;
        int32_t s = static_cast<int32_t>(v);
        memcpy(field, &s, 4);
        return 0;
    }
    default:
        return 0; // unused type codes: accepted, nothing stored
    }
}

int params_parse(const ParamEntry* row, void* field, const char* text) {
    if (param_parse_value(row, field, text) != 0) return -1;
    // Runs after the field has its new value, and receives the row's table name rather than an
    // indexed name.
    resolv_conf_update(row->name);
    return 0;
}

// Takes two field addresses, so for text a and b point at the string pointers. A null string
// equals an empty one, and types without a stored value compare equal.
bool param_values_equal(const ParamEntry* row, const void* a, const void* b) {
    if (row->type == PT_TEXT) {
        const char* x = *static_cast<char* const*>(a);
        const char* y = *static_cast<char* const*>(b);
        return strcmp(x ? x : "", y ? y : "") == 0;
    }
    size_t n = param_value_size(row);
    return n == 0 || memcmp(a, b, n) == 0;
}

int params_format(const ParamEntry* row, const void* field, char* buffer, size_t capacity) {
    if (capacity == 0) return 0;
    buffer[0] = '\0';
    const uint8_t* b = static_cast<const uint8_t*>(field);
    int n = 0;
    switch (row->type) {
    case PT_TEXT: {
        const char* text = *static_cast<char* const*>(field);
        if (!text) text = "";
        // The mask has a fixed length, so it tells whether a secret is set but not how long it is.
        if ((row->flags & PF_SECRET))
            n = snprintf(buffer, capacity, "%s", *text ? "*****" : "");
        else
            n = snprintf(buffer, capacity, "%s", text);
        break;
    }
    case PT_PORT:
    case PT_PRINTER:
        n = snprintf(buffer, capacity, "%d", b[0] + 1);
        break;
    case PT_SWITCH:
        n = snprintf(buffer, capacity, "%s", b[0] ? "on" : "off");
        break;
    case PT_U16: {
        uint16_t v;
        memcpy(&v, field, 2);
        n = snprintf(buffer, capacity, "%u", static_cast<unsigned>(v));
        break;
    }
    case PT_LANGUAGE: {
        const char* name = "";
        // A stored code without an entry in the table leaves the name empty.
        for (const NamedValue& l : kLanguages)
            if (l.value == b[0]) name = l.name;
        n = snprintf(buffer, capacity, "%s", name);
        break;
    }
    case PT_HEX: {
        uint32_t v;
        memcpy(&v, field, 4);
        // Eight digits, zero-padded and without "0x"; parse_hex reads this form back, so 255 is
        // listed as "000000ff" and parses to 255.
        n = snprintf(buffer, capacity, "%08lx", static_cast<unsigned long>(v));
        break;
    }
    case PT_IPV4:
        n = snprintf(buffer, capacity, "%s", ipv4_text(b, 1));
        break;
    case PT_MAC:
        n = snprintf(buffer, capacity, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3],
                     b[4], b[5]);
        break;
    case PT_PROTOCOL: {
        // Tests single bits in a fixed order, so if several are set the first match wins: 6 is
        // shown as "BCP1".
        const char* name = (b[0] & 0x2)   ? "BCP1"
                           : (b[0] & 0x4) ? "BCP2"
                           : (b[0] & 0x8) ? "TBCP"
                                          : "ASCII";
        n = snprintf(buffer, capacity, "%s", name);
        break;
    }
    case PT_I32: {
        int32_t v;
        memcpy(&v, field, 4);
        n = snprintf(buffer, capacity, "%ld", static_cast<long>(v));
        break;
    }
    default:
        n = snprintf(buffer, capacity, "__TBD__");
        break;
    }
    if (n < 0) return 0;
    // snprintf returns the length the full text would have had. With capacity 8 and a text of 12
    // characters, 7 are in the buffer and 7 is returned.
    return n < static_cast<int>(capacity) ? n : static_cast<int>(capacity) - 1;
}

// Changes the first row whose table name matches exactly; unknown names are ignored. Section
// headers match too, and an array element is named by its bare element name, which affects the
// whole array.
static void set_hidden(const char* name, bool hidden) {
    if (!name || !*name || static_cast<unsigned char>(name[0]) == 0xFF) return;
    for (ParamEntry* row = g_param_table; row->name; ++row) {
        if (strcmp(row->name, name) == 0) {
            if (hidden)
                row->flags |= PF_HIDDEN;
            else
                row->flags &= ~static_cast<uint32_t>(PF_HIDDEN);
            return;
        }
    }
}

void params_hide(const char* name) {
    set_hidden(name, true);
}
void params_unhide(const char* name) {
    set_hidden(name, false);
}

namespace {
bool g_wifi_present = false; // as last told by the interface layer
}

// Remembers the state before applying it, so later calls of params_wifi_visibility give the same
// result without being told again.
void params_set_wifi_present(bool present) {
    g_wifi_present = present;
    params_wifi_visibility();
}

void params_wifi_visibility() {
    static const char* const kShown[] = {
        "# Wireless Parameters", "wifi_mode",     "wifi_name",    "wifi_encrypt", "wifi_keyid",
        "wifi_wepkey1",          "wifi_wepkey2",  "wifi_wepkey3", "wifi_wepkey4", "wifi_psk",
        "wifi_roaming",          "wifi_roamthold"};
    for (const char* name : kShown)
        set_hidden(name, !g_wifi_present);
    // These two rows are hidden whether or not Wi-Fi hardware is present.
    params_hide("wifi_roamivalshort");
    params_hide("wifi_roamivallong");
}
