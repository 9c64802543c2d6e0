// Product data from "/proc/product_params" and the edition flags.
#include "product/product.h"
#include "platform/platform.h"
#include "base/hex_digit.h"

#include <cstdio>
#include <cstring>
#include <string>

// Turns the board's key=value text into g_product and builds the version path from it and the
// software release. product_params_init calls read_product_params, which clears the record and
// hands each line to apply_line; that picks a parser by key and stores the value. A static
// initialiser at the end runs this before main. Static initialisers in other source files have no
// fixed order against it, so they must not rely on g_product.
ProductParams g_product;
// Byte 3 is set here as well, so the flags hold their start values even before edition_flags_init
// runs.
EditionFlags g_edition = {{0, 0, 0, 1}};
SoftwareParams g_software_params = {"printserverd", "10.4.28", 0x0A04001Cu, "eth0", "wlan0"};

namespace {

// Unsigned decimal at the start of text; no digits give 0.
uint32_t parse_number(const char* text) {
    uint32_t value = 0;
    // Stops at the first character that is not a digit: "12 x" gives 12, a leading space gives 0.
    while (*text >= '0' && *text <= '9')
        value = value * 10 + static_cast<uint32_t>(*text++ - '0');
    return value;
}

// Six two-digit hexadecimal numbers, one separator after each; a bad pair leaves its byte 0.
void parse_ethaddr(const char* text, uint8_t out[6]) {
    size_t len = strlen(text);
    for (size_t i = 0; i < 6; ++i) {
        // Pairs start at 0, 3, 6 and so on, whatever the separator is; the pair "25" gives 2 * 16
        // + 5 = 37.
        size_t at = i * 3;
        // A short text leaves the remaining bytes as they were, which is 0 after the clearing in
        // read_product_params.
        if (at + 1 >= len) break;
        int hi = hex_digit_value(text[at]);
        int lo = hex_digit_value(text[at + 1]);
        if (hi >= 0 && lo >= 0) out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
}

void copy_text(char* dst, size_t capacity, const char* src) {
    // Longer text is cut to capacity - 1 characters and still terminated; "%s" keeps percent signs
    // in the data from acting as a format.
    snprintf(dst, capacity, "%s", src);
}

struct NumberKey {
    const char* key;
    uint32_t ProductParams::*field;
};

// The first key that matches the start of a line wins. No key here begins with another one; a new
// key that does must stand before the shorter one.
const NumberKey kNumberKeys[] = {
    {"hw_project", &ProductParams::hw_project},
    {"hw_major", &ProductParams::hw_major},
    {"hw_minor", &ProductParams::hw_minor},
    {"network_type", &ProductParams::network_type},
    {"phy0_addr", &ProductParams::phy0_addr},
    {"printer_ports", &ProductParams::printer_ports},
    {"usb_ports_phy", &ProductParams::usb_ports_phy},
    {"year", &ProductParams::year},
    {"month", &ProductParams::month},
    {"serial_no", &ProductParams::serial_no},
    {"creation_time", &ProductParams::creation_time},
};

bool starts_with(const char* line, const char* key) {
    return strncmp(line, key, strlen(key)) == 0;
}

// Applies one line (without its line feed); false when the line was not recognised.
bool apply_line(ProductParams* r, const char* line) {
    const char* eq = strchr(line, '=');
    if (!eq) return false;
    const char* value = eq + 1;
    // This key and device_types are found anywhere in the line, so text in front of them is
    // accepted; the other keys must start the line.
    if (strstr(line, "ethaddr0")) {
        parse_ethaddr(value, r->ethaddr0);
        return true;
    }
    if (strstr(line, "device_types")) {
        copy_text(r->device_types, sizeof r->device_types, value);
        // One letter stands for one port: "UUP" gives 3 ports and a usb_count of 2. A
        // printer_ports line further down replaces this number.
        r->printer_ports = static_cast<uint32_t>(strlen(r->device_types));
        // Restarting at 0 keeps a repeated device_types line from adding to the earlier count.
        r->usb_count = 0;
        for (const char* p = r->device_types; *p; ++p)
            if (*p == 'U') ++r->usb_count;
        return true;
    }
    if (starts_with(line, "product_name")) {
        copy_text(r->product_name, sizeof r->product_name, value);
        return true;
    }
    if (starts_with(line, "default_name")) {
        copy_text(r->default_name, sizeof r->default_name, value);
        return true;
    }
    for (const NumberKey& k : kNumberKeys) {
        if (starts_with(line, k.key)) {
            r->*k.field = parse_number(value);
            return true;
        }
    }
    return false;
}

} // namespace

int read_product_params(ProductParams* record) {
    // Clearing comes before the open, so a missing file leaves project 0 without ports, and a key
    // that is absent reads as 0.
    memset(record, 0, sizeof *record);
    FILE* f = fopen(sys_path("/proc/product_params").c_str(), "r");
    if (!f) return -1;
    int ignored = 0;
    std::string line;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = fgetc(f)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        more = (c != EOF);
        // A line feed at the end of the file leaves one empty line, which is not counted as
        // ignored. A last line without a line feed is still applied.
        if (!more && line.empty()) break;
        // An embedded NUL ends the line's text.
        if (!apply_line(record, line.c_str())) ++ignored;
    }
    fclose(f);
    return ignored;
}

void edition_flags_init() {
    memset(&g_edition, 0, sizeof g_edition);
    g_edition.byte[EDITION_QEL_FOREIGN] = 1;
}

int edition_generic() {
    return (g_edition.byte[EDITION_HALVERN] || g_edition.byte[EDITION_QEL]) ? 0 : 1;
}

int version_path(char* buffer, size_t capacity) {
    // There is no room even for the terminator, and the last line would return -1.
    if (capacity == 0) return 0;
    // The word splits into 8, 8 and 16 bits: 0x0A04001C gives 10/4/28.
    uint32_t rel = g_software_params.software_release;
    int n = snprintf(buffer, capacity, "/%d/%d/%d/%d/-/%d.%d/%d/%d.%d/",
                     static_cast<int>(g_product.hw_project), static_cast<int>(rel >> 24),
                     static_cast<int>((rel >> 16) & 0xFF), static_cast<int>(rel & 0xFFFF),
                     static_cast<int>(g_product.year), static_cast<int>(g_product.month),
                     static_cast<int>(g_product.serial_no), static_cast<int>(g_product.hw_major),
                     static_cast<int>(g_product.hw_minor));
    if (n < 0) return 0;
    // snprintf reports the full length even when it cut the text; the caller gets the number of
    // characters really stored.
    return n < static_cast<int>(capacity) ? n : static_cast<int>(capacity) - 1;
}

void product_params_init() {
    int ignored = read_product_params(&g_product);
    if (ignored < 0)
        fprintf(stderr, "/proc/product_params missing: running as project 0 without ports\n");
    else if (ignored > 0)
        fprintf(stderr, "/proc/product_params: %d lines ignored\n", ignored);
}

uint32_t& software_release_word() {
    return g_software_params.software_release;
}

namespace {
// The product data is in place before main runs.
const bool g_product_read = (product_params_init(), true);
} // namespace
