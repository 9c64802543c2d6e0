// The USB device manager: the buses under the USB root, every device on them with its
// descriptors and strings, the eight USB port slots placed by the board's hub topology,
// reference and claim counts. Lists and counts are guarded by mutexes because the USB
// device server uses them from threads of its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/events.h"

constexpr int USB_SLOTS = 8;
constexpr int USB_MAX_INTERFACES = 32;
constexpr int USB_MAX_ENDPOINTS = 32;
constexpr int USB_MAX_CONFIGS = 8;

enum UsbDeviceFlags : uint32_t {
    USB_SEEN = 0x2,    // seen in the current scan
    USB_PLACED = 0x10, // slot decided (placed, or no slot by topology)
};

struct UsbEndpoint {
    uint8_t address;
    uint8_t attributes;
    uint16_t max_packet;
    uint8_t interval;
    uint8_t refresh;       // 9-byte descriptors only
    uint8_t synch_address; // 9-byte descriptors only
    uint8_t* extra;
    int extra_length;
};

struct UsbAltSetting {
    uint8_t interface_number;
    uint8_t alternate_setting;
    uint8_t num_endpoints;
    uint8_t iclass;
    uint8_t subclass;
    uint8_t protocol;
    uint8_t string_index;
    char* string;
    UsbEndpoint* endpoints;
    uint8_t* extra;
    int extra_length;
};

struct UsbInterface {
    UsbAltSetting* altsettings;
    int count;
};

struct UsbConfig {
    uint8_t length;
    uint8_t type;
    uint16_t total_length;
    uint8_t num_interfaces;
    uint8_t value;
    uint8_t string_index;
    uint8_t attributes;
    char* string;
    UsbInterface* interfaces;
    int interface_count; // interfaces parsed
    uint8_t* extra;
    int extra_length;
};

struct UsbDeviceDescriptor {
    uint8_t length;
    uint8_t type;
    uint16_t bcd_usb;
    uint8_t device_class;
    uint8_t subclass;
    uint8_t protocol;
    uint8_t max_packet0;
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t bcd_device;
    uint8_t manufacturer_index;
    uint8_t product_index;
    uint8_t serial_index;
    uint8_t num_configurations;
};

struct UsbStringEntry {
    UsbStringEntry* next;
    uint8_t index;
    uint16_t language;
    int length;
    uint8_t bytes[256];
};

struct UsbBus;

struct UsbDevice {
    char path[64];
    uint8_t devnum;
    int32_t fd; // while a user has the device open, else -1
    uint32_t flags;
    int32_t language_known;
    uint16_t language;
    char* manufacturer;
    char* product;
    char* serial;
    int32_t config_count; // configurations read; later the configuration value in use
    int32_t interface_number;
    int32_t alternate_setting;
    UsbDevice* next;
    UsbBus* bus;
    UsbDeviceDescriptor descriptor;
    UsbConfig* configs;
    int32_t claim_count;
    int32_t ref_count;
    int32_t slot;
    UsbStringEntry* strings;
    int32_t has_os_string;
    int (*owner_info)(void* ignored, uint8_t* record, int room);
    void (*removal)(void* arg);
    void* callback_arg;
};

// The slots of one root-hub port: a device on the port gets `base`; a device behind a hub on
// it gets base + hub port when count is above 0. A base outside 0 to 7 gives no slot.
struct HubPortSlots {
    int8_t base;
    uint8_t count;
};
constexpr int HUB_MAP_BUSES = 3;
constexpr int HUB_MAP_PORTS = 3;
struct HubTopology {
    HubPortSlots bus[HUB_MAP_BUSES][HUB_MAP_PORTS];
};
extern const HubTopology g_hub_map_first;
extern const HubTopology g_hub_map_second;

struct UsbBus {
    char name[64];
    char root[64];
    uint8_t index;
    const HubPortSlots* topology; // this bus's row of the map; none without a map
    UsbBus* next;
    UsbDevice* devices;
};

// ---- Set-up and scan -------------------------------------------------------------------

// The hub map a product uses (none for products without one: their USB ports are refused).
// usbInit gives the buses the map of the product in g_product (none: no device gets a slot).
const HubTopology* usb_hub_map_for_product(uint32_t project, uint32_t hw_major);
int usbInit();
int usbScanDevices();
void usbFreeAllDevices();
// Forgets every bus and device and the "initialised" flag (shutdown; tests start from here).
void usb_reset();
void usbListLock(int lock);
UsbBus* usb_buses();
UsbDevice* usb_slot_device(int slot);
// Opens the listed device's file; -1 with ENODEV when the file now names another device (the
// listed one was unplugged and the next one took its file before a scan saw either).
int usb_device_open(const UsbDevice* device);

// ---- Counts and look-ups ---------------------------------------------------------------

int deviceRefOp(int op, UsbDevice* device);
int deviceClaimOp(int op, UsbDevice* device);
UsbDevice* findDeviceRef(int devnum, int bus_index);
int findPrinterInterface(UsbDevice* device, int highest_protocol);
UsbDevice* findParentHubPort(UsbDevice* device, int* port_index);
// Slot of a device whose hub ports from the root down are ports[0..depth-1]: the topmost two
// levels decide. -1 for none.
int usb_slot_for_ports(const HubPortSlots* topology, const int* ports, int depth);

// ---- Descriptors and strings ------------------------------------------------------------

int usbControlMsg(UsbDevice* device, int request, int request_type, int value, int index,
                  void* data, int length, int timeout_ms);
// The same request without the failure message: for requests that many devices refuse
// (a refusal is their answer, not a fault).
int usb_control_probe(UsbDevice* device, int request, int request_type, int value, int index,
                      void* data, int length, int timeout_ms);
int getStringAscii(UsbDevice* device, int index, char* text, int size);
int getCachedString(UsbDevice* device, int index, int language, uint8_t* buffer, int size);
// Fills the configuration record from bytes[0..size): 0, or -1 for a malformed descriptor.
int parseConfiguration(UsbConfig* config, const uint8_t* bytes, int size);
void usb_free_config(UsbConfig* config);

struct UsbClassRule {
    int iclass;
    int subclass;
    int mode; // 0 no rule, 1 exclude, 2 include only
};
int classFilterMatch(const UsbClassRule* rule, int iclass, int subclass);
int classFilterAccept(UsbDevice* device);

// ---- Allocation (file and line are the caller's, for reports) ------------------------------

void* usbAlloc(const char* file, int line, size_t size);
char* usbStrdup(const char* file, int line, const char* text);
void usbFree(const char* file, int line, void* block);

// ---- Device events (fired by the scan with the UsbDevice*) --------------------------------

// A device took its slot.
extern EventList g_usb_device_placed;
// A device that held a slot vanished; its slot is still set while the listeners run.
extern EventList g_usb_device_vanished;
