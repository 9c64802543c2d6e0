// Product data ("/proc/product_params") and edition flags: what the board is.
#pragma once
#include <cstddef>
#include <cstdint>

struct ProductParams {
    uint32_t hw_project;
    uint32_t hw_major;
    uint32_t hw_minor;
    char product_name[128];
    char default_name[128];
    uint8_t ethaddr0[6];
    uint32_t network_type;
    uint32_t phy0_addr;
    uint32_t printer_ports;
    uint32_t usb_count;
    uint32_t usb_ports_phy;
    char device_types[128];
    uint32_t year;
    uint32_t month;
    uint32_t serial_no;
    uint32_t creation_time;
};

extern ProductParams g_product;

constexpr int EDITION_FLAG_COUNT = 15;
constexpr int EDITION_QEL = 2;         // project 314
constexpr int EDITION_QEL_FOREIGN = 3; // Qel edition: printer is not one of the customer's own
constexpr int EDITION_HALVERN = 9;     // projects 297, 298, 302
constexpr int EDITION_PARTNER = 10;    // Halvern partner-brand printer
constexpr int EDITION_PALLO = 11;      // "Pallo Brixon" printer
struct EditionFlags {
    uint8_t byte[EDITION_FLAG_COUNT];
};
extern EditionFlags g_edition;

// Clears the record and fills it from "/proc/product_params". Returns the number of lines
// that were ignored (no "=" or an unknown key); -1 when the file is missing.
int read_product_params(ProductParams* record);
// Fills g_product and says on standard error what was ignored. Runs once during static
// initialisation (before main); tests call it again after pointing DEVICE_ROOT elsewhere.
void product_params_init();
// Resets the edition flags to their start values (byte 3 set, all others clear).
void edition_flags_init();
// 0 in the Halvern or Qel edition, else 1.
int edition_generic();
// Writes "/project/major/minor/patch/-/year.month/serial/hwmajor.hwminor/" into buffer.
int version_path(char* buffer, size_t capacity);

// ---- Software identification ----------------------------------------------------------
struct SoftwareParams {
    char build_id[64];
    char version[16];
    uint32_t software_release; // major bits 24-31, minor 16-23, patch 0-15
    char wired_if[16];
    char wireless_if[16];
};
extern SoftwareParams g_software_params;
// The release word of g_software_params (start-up fixes a zero major or minor number).
uint32_t& software_release_word();
