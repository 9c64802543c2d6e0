// The printer's IEEE 1284 device ID: storing it as read, parsing its fields, the brand class
// and the edition rules that follow from the printer's maker.
#include "printing/ports/ports_internal.h"

#include <cstring>
#include <strings.h>

#include "params/params.h"

namespace {

// Copies the value that follows key in raw (up to ';', the end, or capacity - 1 bytes);
// false when raw does not hold the key.
bool copy_value(const char* raw, const char* key, char* field, size_t capacity) {
    // For "MFG:EPSON;MDL:X;" and the key "MFG:", the value starts at "EPSON" and n stops at 5, on
    // the semicolon. A missing key leaves field untouched.
    const char* at = strstr(raw, key);
    if (!at) return false;
    const char* value = at + strlen(key);
    size_t n = 0;
    while (n + 1 < capacity && value[n] && value[n] != ';')
        ++n;
    memcpy(field, value, n);
    field[n] = '\0';
    return true;
}

void copy_either(const char* raw, const char* key1, const char* key2, char* field, size_t cap) {
    // The long key is tried only when the short one is absent; an empty value under the short key
    // counts as found. With neither present, the field keeps its earlier text.
    if (!copy_value(raw, key1, field, cap)) copy_value(raw, key2, field, cap);
}

constexpr intptr_t MAKER_MIB_SUBTREE = 3; // the printer-maker MIB subtrees of EPSON printers

// What a maker's name brings about. A false flag leaves its edition byte alone; it does not clear
// it.
struct BrandRule {
    const char* maker;
    int32_t brand;
    bool partner; // edition byte 10
    bool pallo;   // edition byte 11
    bool epson_mib;
};

// Names are compared whole and without regard to case, so a longer variant such as ORBA_VK needs
// its own row.
const BrandRule kBrands[] = {
    {"EPSON", 3, false, false, true},
    {"Hewlett-Packard", 1, false, false, false},
    {"hp", 1, false, false, false},
    {"Marvane", 2, false, false, false},
    {"HALVERN", 5, false, false, false},
    {"Pelvin", 5, true, false, false},
    {"ZUR", 5, true, false, false},
    {"FIELD ARROW", 5, true, false, false},
    {"Vanto Marking Systems", 5, true, false, false},
    {"glide", 5, true, false, false},
    {"Pallo Brixon", 5, true, true, false},
    {"ORBA", 8, false, false, false},
    {"ORBA_VK", 8, false, false, false},
};

const char* const kQelOwnMakers[] = {"NORDAL PRINT WORKS GMBH", "Qel Matrix GmbH",
                                     "Qel Laser GmbH"};

// A maker not in the table leaves the port's brand as it was.
void apply_brand(PeripheralIO* p) {
    for (const BrandRule& rule : kBrands) {
        if (strcasecmp(p->manufacturer, rule.maker) != 0) continue;
        p->brand = rule.brand;
        if (rule.partner) g_edition.byte[EDITION_PARTNER] = 1;
        if (rule.pallo) g_edition.byte[EDITION_PALLO] = 1;
        // Fires at each scan that finds this maker, even when no name has changed.
        if (rule.epson_mib) event_fire(g_port_maker_mib_wanted, MAKER_MIB_SUBTREE);
        return;
    }
}

// Must follow apply_brand, whose brand it reads. The first edition rule returns early, so the
// second is not applied when both bytes are set.
void apply_edition(PeripheralIO* p) {
    if (g_edition.byte[EDITION_HALVERN]) {
        if (p->brand != 5) g_edition.byte[EDITION_PARTNER] = 1;
        return;
    }
    if (g_edition.byte[EDITION_QEL]) {
        bool own = false;
        for (const char* maker : kQelOwnMakers)
            own = own || strcasecmp(p->manufacturer, maker) == 0;
        // Written both ways at each scan, so the printer scanned last decides.
        g_edition.byte[EDITION_QEL_FOREIGN] = own ? 0 : 1;
    }
}

// The names a port's printer is known by.
struct PortNames {
    char model[ID_FIELD_SIZE];
    char manufacturer[ID_FIELD_SIZE];
    char command_set[CMD_SET_SIZE];
};

PortNames names_of(const PeripheralIO* p) {
    PortNames n;
    // Whole arrays are copied, so these sizes must not exceed those of the fields in PeripheralIO.
    memcpy(n.model, p->model, sizeof n.model);
    memcpy(n.manufacturer, p->manufacturer, sizeof n.manufacturer);
    memcpy(n.command_set, p->command_set, sizeof n.command_set);
    return n;
}

bool same_names(const PortNames& n, const PeripheralIO* p) {
    // The comparison stops at the NUL, so leftover bytes behind a shorter name do not count as a
    // change.
    return strncmp(n.model, p->model, sizeof n.model) == 0 &&
           strncmp(n.manufacturer, p->manufacturer, sizeof n.manufacturer) == 0 &&
           strncmp(n.command_set, p->command_set, sizeof n.command_set) == 0;
}

} // namespace

// The reply opens with a big-endian length that counts its own two bytes. An announced 12 gives 10
// text bytes, or 6 if only 8 bytes arrived. The old ID is cleared first, so a bad reply leaves an
// empty text instead of a stale one.
size_t device_id_store(PeripheralIO* p, const uint8_t* reply, size_t received) {
    p->raw_id_len = 0;
    p->raw_id[0] = '\0';
    if (!reply || received < 2) return 0;
    size_t announced = (static_cast<size_t>(reply[0]) << 8) | reply[1];
    // Below 2 the unsigned subtraction that follows would wrap to a huge length.
    if (announced < 2) return 0;
    size_t n = announced - 2;
    if (n > received - 2) n = received - 2;
    if (n > DEVICE_ID_SIZE - 1) n = DEVICE_ID_SIZE - 1;
    memcpy(p->raw_id, reply + 2, n);
    p->raw_id[n] = '\0';
    p->raw_id_len = strlen(p->raw_id); // an embedded NUL ends the text
    return p->raw_id_len;
}

void scan_device_id(PeripheralIO* p) {
    // Guarantees an end for the string searches below, whatever filled the buffer.
    p->raw_id[DEVICE_ID_SIZE - 1] = '\0';
    if (p->raw_id_len == 0 || p->raw_id[0] == '\0') return;
    const char* raw = p->raw_id;
    // Taken before the fields are overwritten, as the comparison at the end needs the old names.
    PortNames before = names_of(p);
    copy_either(raw, "MDL:", "MODEL:", p->model, ID_FIELD_SIZE);
    copy_either(raw, "CMD:", "COMMAND SET:", p->command_set, CMD_SET_SIZE);
    copy_either(raw, "MFG:", "MANUFACTURER:", p->manufacturer, ID_FIELD_SIZE);
    apply_brand(p);
    apply_edition(p);
    // The same printer read again changes no name: its announcements stand.
    if (!same_names(before, p)) event_fire(g_port_names_changed, p->port_index);
}

// Tokens count from 1 and are not cut out: for "PCL,PS,PJL" and n = 2 the result points at
// "PS,PJL" with length 2, so callers must use the length. Asking past the last token gives null
// and leaves length unset.
const char* cmd_token(PeripheralIO* p, int n, int* length) {
    if (n == 0) {
        if (length) *length = 7;
        return "Unknown";
    }
    if (n < 0) return nullptr;
    const char* token = p->command_set;
    for (int k = 1; k < n; ++k) {
        const char* comma = strchr(token, ',');
        if (!comma) return nullptr;
        token = comma + 1;
    }
    // Only a wholly empty set gives null here; an empty token after a comma is returned with
    // length 0.
    if (*token == '\0' && token == p->command_set) return nullptr; // empty command set
    if (length) *length = static_cast<int>(strcspn(token, ","));
    return token;
}

// field must hold ID_FIELD_SIZE bytes; longer text is cut to leave room for the NUL, and null text
// empties the field.
void id_field_set(char* field, const char* text) {
    size_t n = 0;
    while (n < ID_FIELD_SIZE - 1 && text && text[n])
        ++n;
    // Keeps a null text away from memcpy, which may not be given one even for zero bytes.
    if (n) memcpy(field, text, n);
    field[n] = '\0';
}
