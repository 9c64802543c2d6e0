// The device's status page and service page as plain text, and the small text operations the
// pages share with the rest of the system. Builders write into the caller's buffer of
// `capacity` bytes and return the length written (the text is NUL-terminated).
// Bounds, NUL included, whatever the names, ports, addresses and plugged-in texts: the capacity,
// and within it the contact block at most CONTACT_BLOCK_LIMIT bytes, the status page at most
// STATUS_PAGE_LIMIT (so the two together fit 16384), a page_text section at most
// PAGE_SECTION_LIMIT + 1, the wireless block WIFI_TEXT_LIMIT and the service page
// SERVICE_PAGE_LIMIT; a text that would be longer is cut.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/ipv4_text.h"
#include "kernel/kernel.h"
#include "kernel/line_end.h"

// Printer language codes (as the parameter sp_mode holds them).
enum PrinterLanguage : int {
    PLANG_ASCII = 0,
    PLANG_POSTSCRIPT = 1,
    PLANG_AUTO = 5,
    PLANG_DATAMAX = 6,
    PLANG_ZPL = 7,
    PLANG_ESCPAGE = 8,
    PLANG_EPL2 = 9,
};

constexpr size_t CONTACT_BLOCK_LIMIT = 1024;
constexpr size_t STATUS_PAGE_LIMIT = 16384 - CONTACT_BLOCK_LIMIT;
constexpr size_t PAGE_SECTION_LIMIT = 1024;
constexpr size_t WIFI_TEXT_LIMIT = 2048;
constexpr size_t SERVICE_PAGE_LIMIT = 4096;
// The status page lists at most this many IPv6 addresses.
constexpr int STATUS_IPV6_MAX = 16;

int status_page_text(char* buffer, size_t capacity, int printer_language);
int status_contact_block(char* buffer, size_t capacity, int printer_language, int skip,
                         int translated);
// One section of the service page (0 to 18); writes and reports at most 1024 characters.
int page_text(char* buffer, size_t capacity, int section);
int service_page_text(char* buffer, size_t capacity);
int status_wifi_text(char* buffer, size_t capacity, int extended);

// The language of a page for printer port `port` in status page mode `mode` (a value of
// sp_mode): the mode's language, or with Auto the language named by the port's command set; 0
// for an index outside 0 to 7 and for a port without a driver object (the placeholder).
int printer_language_of_device(int port, int mode);
// "%02x:..:%02x" in one of four static buffers used in turn.
const char* mac_text(const uint8_t bytes[6]);
// Hands a heap copy of text to logical printer `port` as one job write (lp_write); 1 when
// taken, else 0 with the copy released.
int port_print_text(int port, const char* text, size_t length, int64_t timeout);

// ---- What later subsystems give the pages ---------------------------------------------
// Sections of the service page that other subsystems build: page_text(number) gives the
// page's own text of that section, then every registered section of that number in the order
// added, each cut to its capacity (NUL included) and to what is left of the section.
struct PageSection : Node {
    int number = 0;
    const char* name = "";
    // Writes at most capacity bytes (NUL included); returns the length it meant to write.
    int (*build)(char* buffer, size_t capacity) = nullptr;
    size_t capacity = PAGE_SECTION_LIMIT + 1;
};
// The section the mail part fills with its status.
constexpr int PAGE_SECTION_MAIL = 2;
// Adds a section (kept by the caller for the process's life); false when already added.
bool page_section_add(PageSection* section);
// Forgets every section (tests).
void page_sections_clear();

// The Wi-Fi part's values in the wireless block, from the first source added (none, or a null
// member: left empty).
struct WifiPageSource : Node {
    // Supplicant STATUS reply into buffer: length, or -1 without a supplicant.
    int (*status)(char* buffer, size_t size) = nullptr;
    const char* (*network_name)() = nullptr; // current network name
    int (*recorded_state)() = nullptr;       // recorded Wi-Fi state (3 connected)
    bool (*level)(int* level, int* noise, int* snr) = nullptr;
    const char* (*adapter_text)() = nullptr; // the adapter's "vendor / product"
};
// Adds a source (kept by the caller for the process's life); false when one is added already.
bool pages_wifi_source_add(WifiPageSource* source);

// The mDNS responder's values in the Bonjour block, from the first source added (none: no
// names are shown).
struct MdnsPageSource : Node {
    bool (*present)() = nullptr;                      // the responder runs
    const char* (*instance_name)(int port) = nullptr; // a port's service instance name
};
bool pages_mdns_source_add(MdnsPageSource* source);
// Forgets the sources of both kinds (tests).
void pages_sources_clear();
// The source added; without one, a source whose members are all null.
const WifiPageSource& wifi_page_source();
const MdnsPageSource& mdns_page_source();
