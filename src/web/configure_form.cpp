// Storing one configuration form: splitting and decoding its fields, the assembled field
// families and the plain fields that go to the parameter store as they come.
#include "web/configure_form.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "storage/partition.h"
#include "ui/ui.h"
#include "web/configure_ipsec.h"
#include "web/http_connection.h"
#include "web/page_table.h"
#include "web/web_helpers.h"
#include "base/hex_digit.h"

namespace {

// nf_entry accepts the digits 1 to 8 to match this count; the two must change together, or an
// index could leave g_nf.
constexpr int NF_ENTRIES = 8;
constexpr size_t LIST_SIZE = 128;
constexpr size_t VALUE_SIZE = 512;

// The masks and number lists of the notification entries, between their begin and end fields.
struct NfAccumulator {
    // In each pair, index 0 belongs to the field ending in 1 and index 1 to the field ending in 2.
    uint32_t trap_mask[2];
    uint32_t mail_mask[2];
    char trap_list[2][LIST_SIZE];
    char mail_list[2][LIST_SIZE];
};
// Fields arrive one per call of form_field_apply, so the partial sums and lists have to outlive
// the call. The begin fields clear them.
NfAccumulator g_nf[NF_ENTRIES];

// Replaced values (WEP keys, the LRS key) are written here rather than into the query.
char g_value[VALUE_SIZE];
// recorded_text returns pointers into this image, so a result holds only until the next call reads
// the file again.
uint8_t g_file_image[PARAMS_FILE_SIZE];

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Stores name = value; counts it when the store took it as a change.
void store(const char* name, const char* value, int32_t* stored) {
    if (params_set(name, value) == 0 && stored) ++*stored;
}

// The value text of a row as the listing writes it (secrets as "*****").
void format_field(const ParamEntry* row, const void* field, char* text, size_t size) {
    params_format(row, field, text, size);
}

// The text the parameter file holds for name (its last record), or null.
const char* recorded_text(const char* name) {
    if (param_file_read_only(g_file_image) < 0) return nullptr;
    const char* found = nullptr;
    size_t at = 0;
    // Records lie back to back as name, zero byte, text, zero byte. A record starting with 0xFF or
    // a zero byte marks the end of the used part.
    while (at < sizeof g_file_image && g_file_image[at] != 0xFF && g_file_image[at] != 0) {
        const char* record = reinterpret_cast<const char*>(g_file_image + at);
        size_t name_len = strnlen(record, sizeof g_file_image - at);
        // A name or text that reaches the end of the image without its zero byte is not a whole
        // record, so the walk stops before it is used as a string.
        if (at + name_len + 1 >= sizeof g_file_image) break;
        const char* text = record + name_len + 1;
        size_t text_len = strnlen(text, sizeof g_file_image - at - name_len - 1);
        if (at + name_len + 1 + text_len >= sizeof g_file_image) break;
        // The walk goes on after a match, because a later record of the same name replaces an
        // earlier one.
        if (strcmp(record, name) == 0) found = text;
        at += name_len + 1 + text_len + 1;
    }
    return found;
}

// True when a non-text value means what the store already holds, written differently
// ("192.168.010.002" for "192.168.10.2"): such a field is no change and is not written again.
bool same_as_stored(const char* name, const char* value) {
    void* live = nullptr;
    const ParamEntry* row = params_find(name, &live);
    // Text has no second spelling of the same value, so text fields and unknown names go on to the
    // store, which decides for itself.
    if (!row || row->type == PT_TEXT) return false;
    alignas(8) uint8_t sent[8] = {};
    alignas(8) uint8_t held[8] = {};
    // The sent text is parsed and formatted again, which brings both sides to one spelling. A
    // value that does not parse is reported as different and left for the store to judge.
    if (params_parse(row, sent, value) != 0) return false;
    char sent_text[64];
    char held_text[64];
    format_field(row, sent, sent_text, sizeof sent_text);
    const char* recorded = recorded_text(name);
    // The recorded text takes precedence; the live field is compared only when the file has no
    // record for the name.
    if (recorded) {
        if (params_parse(row, held, recorded) != 0) return false;
        format_field(row, held, held_text, sizeof held_text);
    } else {
        format_field(row, live, held_text, sizeof held_text);
    }
    return strcmp(sent_text, held_text) == 0;
}

// Stores a plain field unless it only repeats what is stored.
void store_plain(const char* name, const char* value, int32_t* stored) {
    if (same_as_stored(name, value)) return;
    store(name, value, stored);
}

// Whether a later field of the rest of the query has the same name: a checkbox's hidden "off"
// followed by its ticked "on" then stores only the "on".
bool superseded(const char* name, const char* rest) {
    size_t n = strlen(name);
    for (const char* p = rest; *p;) {
        // The rest of the query is still unsplit, so the name ends at the next "=" or "&". For
        // "x=off&x=on" the first x sees the second one here and is skipped. Comparing lengths
        // first keeps "x" from matching "x2".
        size_t len = strcspn(p, "=&");
        if (len == n && strncmp(p, name, n) == 0) return true;
        p += strcspn(p, "&");
        if (*p == '&') ++p;
    }
    return false;
}

void append_to_list(char* list, const char* value) {
    size_t used = strlen(list);
    // The count includes the comma. With "12," in the list and "40" to add, used is 3 and add is
    // 3, giving "12,40,"; every value is followed by a comma, the last one too.
    size_t add = strlen(value) + 1;
    if (used + add > LIST_SIZE - 1) return; // a field that would overflow the list is dropped
    memcpy(list + used, value, add - 1);
    list[used + add - 1] = ',';
    list[used + add] = '\0';
}

void store_mask(int entry, const char* suffix, uint32_t sum, int32_t* stored) {
    char name[32];
    char text[16];
    // Entries count from 0 here and from 1 in the names: entry 2 with "_trap_mask1" gives
    // "nf3_trap_mask1".
    snprintf(name, sizeof name, "nf%d%s", entry + 1, suffix);
    // Only the low 16 bits are stored, so a sum of 65537 is written as 1.
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(sum & 0xFFFF));
    store_plain(name, text, stored);
}

void store_list(int entry, const char* suffix, const char* list, int32_t* stored) {
    char name[32];
    snprintf(name, sizeof name, "nf%d%s", entry + 1, suffix);
    // Lists go directly to the store without the comparison that store_plain makes; a list that
    // collected nothing is stored as the empty text, which clears the parameter.
    store(name, list, stored);
}

// Done means the field was used up here; Plain sends it on to the other handlers under its own
// name.
enum class NfResult { Done, Plain };

// The notification field families of entry nfN: masks summed and number lists collected
// between their begin and end fields.
NfResult apply_nf_field(int entry, const char* suffix, const char* value, int32_t* stored) {
    NfAccumulator& a = g_nf[entry];
    // Read for every suffix but used by the mask fields alone; text that is not a number counts as
    // 0.
    uint32_t number = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    if (strcmp(suffix, "_trap_mask_begin") == 0) {
        a.trap_mask[0] = a.trap_mask[1] = 0;
    } else if (strcmp(suffix, "_trap_mask1") == 0 || strcmp(suffix, "_trap_mask2") == 0) {
        // The character at index 10 is the final 1 or 2 of the suffix, turned into index 0 or 1.
        // Values are added, not combined bitwise: 1, 4 and 16 give 21, so each bit may be sent
        // just once between begin and end.
        a.trap_mask[suffix[10] - '1'] += number;
    } else if (strcmp(suffix, "_trap_mask_end") == 0) {
        store_mask(entry, "_trap_mask1", a.trap_mask[0], stored);
        store_mask(entry, "_trap_mask2", a.trap_mask[1], stored);
    } else if (strcmp(suffix, "_mailing_begin") == 0) {
        a.mail_mask[0] = a.mail_mask[1] = 0;
        // Unlike the other begin fields, this one is also a field in its own right, so after
        // clearing the masks it is handed on.
        return NfResult::Plain;
    } else if (strcmp(suffix, "_mail_mask1") == 0 || strcmp(suffix, "_mail_mask2") == 0) {
        a.mail_mask[suffix[10] - '1'] += number;
    } else if (strcmp(suffix, "_mailing_end") == 0) {
        store_mask(entry, "_mail_mask1", a.mail_mask[0], stored);
        store_mask(entry, "_mail_mask2", a.mail_mask[1], stored);
    } else if (strcmp(suffix, "_trap_list_begin") == 0) {
        a.trap_list[0][0] = a.trap_list[1][0] = '\0';
    } else if (strcmp(suffix, "_trap_list1") == 0 || strcmp(suffix, "_trap_list2") == 0) {
        append_to_list(a.trap_list[suffix[10] - '1'], value);
    } else if (strcmp(suffix, "_trap_list_end") == 0) {
        store_list(entry, "_trap_list1", a.trap_list[0], stored);
        store_list(entry, "_trap_list2", a.trap_list[1], stored);
    } else if (strcmp(suffix, "_mail_list_begin") == 0) {
        a.mail_list[0][0] = a.mail_list[1][0] = '\0';
    } else if (strcmp(suffix, "_mail_list1") == 0 || strcmp(suffix, "_mail_list2") == 0) {
        append_to_list(a.mail_list[suffix[10] - '1'], value);
    } else if (strcmp(suffix, "_mail_list_end") == 0) {
        store_list(entry, "_mail_list1", a.mail_list[0], stored);
        store_list(entry, "_mail_list2", a.mail_list[1], stored);
    } else {
        return NfResult::Plain;
    }
    return NfResult::Done;
}

// The entry index of an "nfN_..." name with one digit N from 1 to 8, else -1.
int nf_entry(const char* name) {
    // The tests run left to right and stop at the first mismatch, so a short name is never read
    // past its end. "nf3_trap_mask1" gives 2, while "nf12_x" is refused by the digit test below.
    if (name[0] != 'n' || name[1] != 'f' || name[2] < '1' || name[2] > '8') return -1;
    if (isdigit(static_cast<unsigned char>(name[3]))) return -1;
    return name[2] - '1';
}

bool all_hex(const char* text, size_t count) {
    if (strlen(text) != count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Needs exactly count characters, each within 7-bit ASCII.
bool plain_text_of(const char* text, size_t count) {
    if (strlen(text) != count) return false;
    for (size_t i = 0; i < count; ++i)
        if (static_cast<unsigned char>(text[i]) > 127) return false;
    return true;
}

// "wifi_wepkey1" .. "wifi_wepkey4": the masked display of a stored key stores nothing new.
const char* wep_key_value(HttpConnection& c, const char* name, const char* value) {
    // A leading asterisk marks the masked display coming back. The current key is then returned in
    // its place, so the asterisks themselves never reach the store.
    if (value[0] == '*') {
        char* const keys[] = {g_params.wifi_wepkey1, g_params.wifi_wepkey2, g_params.wifi_wepkey3,
                              g_params.wifi_wepkey4};
        const char* key = keys[name[11] - '1'];
        return key ? key : "";
    }
    // The value is copied first because wep_key_valid rewrites it in place and may make it two
    // characters longer, for which the query has no room.
    snprintf(g_value, sizeof g_value, "%s", value);
    wep_key_valid(c, g_value);
    return g_value;
}

// The LRS key fields; null when the field is not to be stored.
const char* lrs_value(const char* name, const char* value) {
    uint8_t bytes[32];
    if (starts_with(name, "lrs_key")) {
        if (strcmp(value, "*****") == 0) return nullptr; // the stored key stays
        // Decoding and encoding again brings whatever notation was typed to the one form
        // key_bytes_to_text writes, always for the full 32 bytes.
        key_text_to_bytes(value, bytes);
        key_bytes_to_text(bytes, g_value, sizeof g_value, 32);
        return g_value;
    }
    if (starts_with(name, "lrs_type")) {
        int count = atoi(value);
        // A type from 16 to 32 is also the key length in bytes: the stored key is rewritten at
        // that length, cut if longer and filled with zero bytes if shorter. The type value itself
        // is returned unchanged and stored by the caller.
        if (count >= 16 && count <= 32) {
            char key[VALUE_SIZE];
            key_text_to_bytes(g_params.lrs_key ? g_params.lrs_key : "", bytes);
            key_bytes_to_text(bytes, key, sizeof key, count);
            params_set("lrs_key", key);
        }
    }
    return value;
}

// Step 5: every field that no family took.
void apply_plain(HttpConnection& c, const char* name, const char* value, const char* rest,
                 int32_t* stored) {
    // The key checks depend on this mode, so the field has to come before the key fields in the
    // query. A key that arrives earlier is checked under mode 0 and becomes the empty text.
    if (strcmp(name, "wvlan_keymod") == 0) c.wep_key_mode = atoi(value);
    if (starts_with(name, "wifi_wepkey") && name[11] >= '1' && name[11] <= '4' && !name[12])
        value = wep_key_value(c, name, value);
    if (strcmp(name, "language") == 0) {
        if (!language_code_known(value)) return; // only the ten UI languages
        // The connection takes the language at once, so a page rendered on it afterwards already
        // uses the new one, for instance in its form address.
        snprintf(c.language, sizeof c.language, "%.2s", value);
    }
    if (starts_with(name, "lrs")) {
        value = lrs_value(name, value);
        if (!value) return;
    }
    if (superseded(name, rest)) return;
    // Decided before the store call, because the comparison needs the value held until now. The
    // address must parse and must differ both from the one in use and from the stored one.
    bool address_changes = false;
    if (strcmp(name, "ip_addr") == 0) {
        uint8_t sent[4];
        void* live = nullptr;
        const ParamEntry* row = params_find(name, &live);
        address_changes = row && params_parse(row, sent, value) == 0 &&
                          memcmp(sent, ip_settings().address, 4) != 0 &&
                          !same_as_stored(name, value);
    }
    store_plain(name, value, stored);
    // A changed address also records that it was set over HTTP, unless that is already the
    // recorded origin. This second store counts as a change of its own.
    if (!address_changes || ip_settings().set_by == IP_BY_HTTP) return;
    if (ip_store_set_by(IP_BY_HTTP) == 0 && stored) ++*stored;
}

} // namespace

// Returns 1 for a key that fits the connection's mode; otherwise empties value and returns 0.
// Modes 1 and 3 take 5 or 13 plain characters, modes 2 and 4 take 10 or 26 hex digits, and other
// modes accept nothing. A hex key gains "0x" in place, so value needs room for up to 29 bytes with
// the terminator.
int wep_key_valid(HttpConnection& c, char* value) {
    int mode = c.wep_key_mode;
    bool ok = false;
    bool hex = false;
    if (mode == 1) ok = plain_text_of(value, 5);
    if (mode == 2) ok = hex = all_hex(value, 10);
    if (mode == 3) ok = plain_text_of(value, 13);
    if (mode == 4) ok = hex = all_hex(value, 26);
    if (!ok) {
        value[0] = '\0';
        return 0;
    }
    if (hex) {
        snprintf(c.wep_key_text, sizeof c.wep_key_text, "0x%s", value);
        strcpy(value, c.wep_key_text);
    }
    return 1;
}

// Reads quoted runs as characters and other hex digits in pairs, a lone digit counting as one
// byte; remaining characters merely separate. For example, "ab",/1f gives 61 62 1f, then zeros up
// to 32 bytes. Input beyond 32 bytes is ignored, and an unclosed quote runs to the end of the
// text.
int key_text_to_bytes(const char* text, uint8_t bytes[32]) {
    int n = 0;
    const char* p = text;
    while (*p && n < 32) {
        if (*p == '"') {
            ++p;
            while (*p && *p != '"' && n < 32)
                bytes[n++] = static_cast<uint8_t>(*p++);
            if (*p == '"') ++p;
        } else if (isxdigit(static_cast<unsigned char>(*p))) {
            int value = hex_digit_value(*p++);
            if (isxdigit(static_cast<unsigned char>(*p)))
                value = value * 16 + hex_digit_value(*p++);
            bytes[n++] = static_cast<uint8_t>(value);
        } else {
            ++p;
        }
    }
    while (n < 32)
        bytes[n++] = 0;
    return 32;
}

// The reverse of key_text_to_bytes: printable runs are quoted and other bytes written as a slash
// with hex digits. The bytes 61 62 00 become "ab",/0 with its quotes. A quote character is written
// as /22, since it would end a quoted run.
int key_bytes_to_text(const uint8_t* bytes, char* text, size_t capacity, int count) {
    if (capacity == 0) return 0;
    size_t n = 0;
    auto put = [&](const char* piece) {
        size_t len = strlen(piece);
        // Keeps n at most capacity - 1, so the terminator always fits; text that does not fit is
        // cut.
        if (n + len >= capacity) len = capacity - 1 - n;
        memcpy(text + n, piece, len);
        n += len;
    };
    text[0] = '\0';
    for (int i = 0; i < count;) {
        bool printable = bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"';
        if (printable) {
            put("\"");
            while (i < count && bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '"') {
                char one[2] = {static_cast<char>(bytes[i++]), '\0'};
                put(one);
            }
            put("\",");
        } else {
            char item[8];
            snprintf(item, sizeof item, "/%x,", bytes[i++]);
            put(item);
        }
    }
    // Every item ends in a comma, so the last one is dropped.
    if (n > 0 && text[n - 1] == ',') --n;
    text[n] = '\0';
    return static_cast<int>(n);
}

// Handles one field at the start of text and returns how many characters it took, including the
// "&". For "page=3&next=5" that is 7. The text is cut in place with zero bytes. The name and value
// are handed back only if neither the reset nor an nf family used up the field.
int form_field_apply(HttpConnection& c, char* text, const char** name_out, const char** value_out,
                     int32_t* stored) {
    *name_out = nullptr;
    *value_out = nullptr;
    char* name = text;
    char* equals = strchr(text, '=');
    char* value;
    int consumed;
    if (!equals) {
        consumed = static_cast<int>(strlen(text));
        value = text + consumed; // the empty text at the end
    } else {
        *equals = '\0';
        value = equals + 1;
        char* amp = strchr(value, '&');
        if (amp) {
            *amp = '\0';
            consumed = static_cast<int>(amp + 1 - text);
        } else {
            consumed = static_cast<int>(value + strlen(value) - text);
        }
    }
    // Taken before decoding, which changes the length of the value but must not move the start of
    // the next field. The rest itself stays undecoded.
    const char* rest = text + consumed;
    url_decode(value);
    // The reset field is replaced by four parameters: an empty key, type 16 and both key flags.
    // Together they count as one change.
    if (starts_with(name, "lsr_reset")) {
        params_set("lrs_key", "");
        params_set("lrs_type", "16");
        params_set("lrs_install_key", "on");
        params_set("lrs_change_key", "on");
        if (stored) ++*stored;
        return consumed;
    }
    int entry = nf_entry(name);
    // The suffix starts after "nf" and its digit, at index 3.
    if (entry >= 0 && apply_nf_field(entry, name + 3, value, stored) == NfResult::Done)
        return consumed;
    // The IPsec handler is asked first; its 0 means it did not take the field, which then goes to
    // the plain store.
    if (ipsec_field_apply(name, value, stored) == 0) apply_plain(c, name, value, rest, stored);
    *name_out = name;
    *value_out = value;
    return consumed;
}

FormOutcome form_apply_query(HttpConnection& c, char* query) {
    FormOutcome out;
    // The mode and key text belong to one form, so values left by an earlier one on this
    // connection must not affect these key checks.
    c.wep_key_mode = 0;
    c.wep_key_text[0] = '\0';
    for (char* p = query; *p;) {
        const char* name = nullptr;
        const char* value = nullptr;
        int used = form_field_apply(c, p, &name, &value, &out.stored);
        if (used <= 0) break;
        p += used;
        // A null name means the field was used up by its family, so it cannot be one of the page
        // controls below.
        if (!name) continue;
        if (strcmp(name, "page") == 0) out.show_page = atoi(value);
        if (strcmp(name, "next") == 0) out.next_page = atoi(value);
        if (strcmp(name, "S_K_P") == 0) out.stay = 1;
        if (strcmp(name, "S_S_P") == 0) {
            out.stay = 1;
            // Uses the next page read so far, so "next" has to come before this field:
            // "next=5&S_S_P=1" shows page 5. A "page" field after it would replace that again.
            out.show_page = out.next_page;
        }
    }
    return out;
}
