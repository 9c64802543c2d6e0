// The USB device tree: buses under the USB root, the device scan, slot placement by the hub
// topology, reference and claim counts, and the vanished list.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/usbfs.h"
#include "printing/usb/usb_device.h"
#include "product/product.h"

namespace {

// Keeps a list of the devices on each bus and gives accepted ones a slot by their place in the hub
// tree. usbInit has to run first, since a scan covers only the buses it listed. usbScanDevices
// clears the seen marks, reads the bus directories, adds new devices, and then lets missing ones
// vanish and places the rest, firing the two events for slots taken and lost. A vanished device
// waits in g_vanished until a later scan finds its reference count at 0. One scan or reset runs at
// a time, and g_list_mutex guards what other threads read.
constexpr int HUB_CLASS = 9;
constexpr int MAX_HUB_DEPTH = 7;
constexpr int STRING_MAX = 256;
constexpr size_t DESCRIPTOR_BYTES = 65536;

struct RefusedOsString {
    RefusedOsString* next;
    uint16_t vendor;
    uint16_t product;
};

UsbBus* g_buses = nullptr;
UsbDevice* g_slots[USB_SLOTS] = {};
UsbDevice* g_vanished = nullptr;
UsbDevice* g_spare = nullptr;
RefusedOsString* g_refused = nullptr;
bool g_initialised = false;

// Where locks nest, the order is scan, list, reference: findDeviceRef calls deviceRefOp with the
// list mutex held. Taking them the other way round could deadlock, and none of them may be locked
// twice by one thread.
std::mutex g_list_mutex;
std::mutex g_ref_mutex;
std::mutex g_claim_mutex;
std::mutex g_scan_mutex;

bool entry_visible(const char* name) {
    return name[0] != '.';
}

// True when the logical directory exists and holds an entry not beginning with '.'.
bool has_entries(const char* logical) {
    DIR* dir = opendir(sys_path(logical).c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir))
        if (entry_visible(e->d_name)) {
            found = true;
            break;
        }
    closedir(dir);
    return found;
}

// Frees what the record points to but keeps the record. The pointers are cleared, so usb_reset can
// pass over a device that usbFreeAllDevices has already emptied.
void free_device_data(UsbDevice* d) {
    for (int c = 0; d->configs && c < d->config_count && c < USB_MAX_CONFIGS; ++c)
        usb_free_config(&d->configs[c]);
    usbFree("usb_treeparse", __LINE__, d->configs);
    d->configs = nullptr;
    usbFree("usb_treeparse", __LINE__, d->manufacturer);
    usbFree("usb_treeparse", __LINE__, d->product);
    usbFree("usb_treeparse", __LINE__, d->serial);
    d->manufacturer = d->product = d->serial = nullptr;
    while (UsbStringEntry* e = d->strings) {
        d->strings = e->next;
        usbFree("usb_treeparse", __LINE__, e);
    }
}

void free_device(UsbDevice* d) {
    free_device_data(d);
    if (d->fd >= 0) usbfs_close(d->fd);
    usbFree("usb_treeparse", __LINE__, d);
}

// Needs the device file open. The caller owns the result; null stands for index 0 or a failed
// request.
char* fetch_string(UsbDevice* d, int index) {
    if (!index) return nullptr;
    char text[STRING_MAX];
    if (getStringAscii(d, index, text, sizeof text) < 0) return nullptr;
    return usbStrdup("usb_treeparse", __LINE__, text);
}

void read_configurations(UsbDevice* d, const uint8_t* blob, size_t n) {
    int count = d->descriptor.num_configurations;
    if (count < 1 || count > USB_MAX_CONFIGS) return; // listed without configuration records
    d->configs = static_cast<UsbConfig*>(
        usbAlloc("usb_treeparse", __LINE__, sizeof(UsbConfig) * size_t(count)));
    if (!d->configs) return;
    // Configurations follow the 18 bytes of the device descriptor, end to end. With n = 50 and a
    // total of 32, the first fills bytes 18 to 49 and nothing is left. The unsigned n - offset
    // cannot wrap, because read_device checked for 18 bytes and each total is held to the rest.
    size_t offset = 18;
    for (int c = 0; c < count; ++c) {
        if (n - offset < 8) break; // a short read ends the configurations
        int total = blob[offset + 2] | blob[offset + 3] << 8;
        // A total length below a configuration descriptor's own 9 bytes ends the parse.
        if (total < 9 || size_t(total) > n - offset) break;
        d->config_count = c + 1;
        if (parseConfiguration(&d->configs[c], blob + offset, total) < 0) {
            usb_free_config(&d->configs[c]);
            d->config_count = c;
            break;
        }
        offset += size_t(total);
    }
}

void read_device(UsbDevice* d) {
    // One shared buffer is enough because this is reached only from usbScanDevices, under
    // g_scan_mutex.
    static uint8_t blob[DESCRIPTOR_BYTES];
    ssize_t n = usbfs_read_descriptors(d->fd, blob, sizeof blob);
    if (n < 18) return;
    UsbDeviceDescriptor& dd = d->descriptor;
    dd.length = blob[0];
    dd.type = blob[1];
    dd.bcd_usb = uint16_t(blob[2] | blob[3] << 8);
    dd.device_class = blob[4];
    dd.subclass = blob[5];
    dd.protocol = blob[6];
    dd.max_packet0 = blob[7];
    dd.vendor_id = uint16_t(blob[8] | blob[9] << 8);
    dd.product_id = uint16_t(blob[10] | blob[11] << 8);
    dd.bcd_device = uint16_t(blob[12] | blob[13] << 8);
    dd.manufacturer_index = blob[14];
    dd.product_index = blob[15];
    dd.serial_index = blob[16];
    dd.num_configurations = blob[17];
    read_configurations(d, blob, size_t(n));
}

void read_strings(UsbDevice* d) {
    d->manufacturer = fetch_string(d, d->descriptor.manufacturer_index);
    d->product = fetch_string(d, d->descriptor.product_index);
    d->serial = fetch_string(d, d->descriptor.serial_index);
    for (int c = 0; c < d->config_count; ++c) {
        UsbConfig& cfg = d->configs[c];
        cfg.string = fetch_string(d, cfg.string_index);
        for (int i = 0; i < cfg.interface_count; ++i)
            for (int a = 0; a < cfg.interfaces[i].count; ++a) {
                UsbAltSetting& alt = cfg.interfaces[i].altsettings[a];
                alt.string = fetch_string(d, alt.string_index);
            }
    }
}

// The OS string descriptor 0xEE, asked once per (vendor, product) that has not refused it.
// Most devices (printers and hubs) refuse it: no message for that.
void ask_os_string(UsbDevice* d) {
    if (d->descriptor.bcd_usb < 0x0200) return;
    for (RefusedOsString* r = g_refused; r; r = r->next)
        if (r->vendor == d->descriptor.vendor_id && r->product == d->descriptor.product_id) return;
    uint8_t buf[255];
    int lang = d->language_known ? d->language : 0;
    // 0 and errors both count as a refusal, which is remembered until usb_reset and spares the
    // next device of the same kind the request.
    if (usb_control_probe(d, 6, 0x80, 0x3EE, lang, buf, sizeof buf, 1000) > 0) {
        d->has_os_string = 1;
        return;
    }
    auto* r =
        static_cast<RefusedOsString*>(usbAlloc("usb_treeparse", __LINE__, sizeof(RefusedOsString)));
    if (!r) return;
    r->vendor = d->descriptor.vendor_id;
    r->product = d->descriptor.product_id;
    r->next = g_refused;
    g_refused = r;
}

UsbDevice* find_listed(UsbBus* bus, unsigned devnum) {
    for (UsbDevice* d = bus->devices; d; d = d->next)
        if (d->devnum == devnum) return d;
    return nullptr;
}

// One entry of a bus directory; true when it became a new device.
bool scan_entry(UsbBus* bus, const char* file) {
    if (!g_spare) {
        g_spare = static_cast<UsbDevice*>(usbAlloc("usb_treeparse", __LINE__, sizeof(UsbDevice)));
        if (!g_spare) return false;
        // This first reference belongs to the list itself; vanish gives it back.
        g_spare->ref_count = 1;
        g_spare->flags = 0xB;
        g_spare->fd = -1;
    }
    UsbDevice* d = g_spare;
    std::string path = std::string(bus->root) + "/" + bus->name + "/" + file;
    if (path.size() >= sizeof d->path) return false; // a path that does not fit is skipped
    memcpy(d->path, path.c_str(), path.size() + 1);
    d->fd = usbfs_open(d->path);
    if (d->fd < 0) return false;
    unsigned devnum = 0;
    bool slow = false;
    if (usbfs_connect_info(d->fd, &devnum, &slow) < 0 || devnum > 255) {
        usbfs_close(d->fd);
        d->fd = -1;
        return false;
    }
    // Already listed under this number: mark it so that the sweep in usbScanDevices keeps it, and
    // leave the spare record with no open file for the next entry.
    if (UsbDevice* known = find_listed(bus, devnum)) {
        known->flags |= USB_SEEN;
        usbfs_close(d->fd);
        d->fd = -1;
        return false;
    }
    g_spare = nullptr;
    d->devnum = uint8_t(devnum);
    d->bus = bus;
    read_device(d);
    read_strings(d);
    ask_os_string(d);
    usbfs_close(d->fd);
    d->fd = -1;
    d->slot = -1;
    d->flags = USB_SEEN;
    d->removal = nullptr;
    d->owner_info = nullptr;
    d->callback_arg = nullptr;
    std::lock_guard lock(g_list_mutex);
    d->next = bus->devices;
    bus->devices = d;
    return true;
}

void append_vanished(UsbDevice* d) {
    d->next = nullptr;
    UsbDevice** tail = &g_vanished;
    while (*tail)
        tail = &(*tail)->next;
    *tail = d;
}

void vanish(UsbBus* bus, UsbDevice* d) {
    // The event and the callback run without the list mutex, so they may call functions that lock
    // it. The scan mutex is held, however, so they must not start a scan or a reset.
    if (d->slot >= 0) event_fire(g_usb_device_vanished, reinterpret_cast<intptr_t>(d));
    if (d->removal) d->removal(d->callback_arg);
    deviceRefOp(-1, d);
    std::lock_guard lock(g_list_mutex);
    for (UsbDevice** p = &bus->devices; *p; p = &(*p)->next)
        if (*p == d) {
            *p = d->next;
            break;
        }
    if (d->slot >= 0 && d->slot < USB_SLOTS && g_slots[d->slot] == d) g_slots[d->slot] = nullptr;
    d->slot = -1;
    append_vanished(d);
}

// The slot a device's place in the hub tree gives; false when its place is not known.
bool topology_slot(UsbDevice* d, int* slot) {
    int ports[MAX_HUB_DEPTH];
    int depth = 0;
    UsbDevice* cur = d;
    // Climbs from hub to hub until device number 1, the root hub. A device on port 2 of a hub that
    // sits on root port 0 collects {2, 0}, reversed to {0, 2}; on bus 2 of g_hub_map_second that
    // gives slot 0 + 2 = 2.
    while (depth < MAX_HUB_DEPTH) {
        int port = -1;
        UsbDevice* hub = findParentHubPort(cur, &port);
        if (!hub) return false;
        // Collected from the device upwards; reversed below.
        ports[depth++] = port;
        if (hub->devnum == 1) break;
        cur = hub;
    }
    int from_root[MAX_HUB_DEPTH];
    for (int i = 0; i < depth; ++i)
        from_root[i] = ports[depth - 1 - i];
    *slot = usb_slot_for_ports(d->bus->topology, from_root, depth);
    return true;
}

void place(UsbDevice* d) {
    if (!classFilterAccept(d)) return; // looked at again in the next scan
    int slot = -1;
    if (!topology_slot(d, &slot)) slot = -1;
    bool got = false;
    if (slot >= 0 && slot < USB_SLOTS) {
        std::lock_guard lock(g_list_mutex);
        if (g_slots[slot]) return; // occupied: tried again in the next scan
        g_slots[slot] = d;
        d->slot = slot;
        got = true;
    }
    // A device whose place gives no slot is marked as well: it stays listed with slot -1, and
    // later scans do not try to place it again.
    d->flags |= USB_PLACED;
    if (got) event_fire(g_usb_device_placed, reinterpret_cast<intptr_t>(d));
}

void free_unreferenced_vanished() {
    for (;;) {
        UsbDevice* d;
        {
            std::lock_guard lock(g_list_mutex);
            d = g_vanished;
            // Once the count is 0, deviceRefOp refuses new references, so nobody can take d
            // between the unlock and free_device.
            if (!d || deviceRefOp(0, d) != 0) return;
            g_vanished = d->next;
        }
        free_device(d);
    }
}

} // namespace

EventList g_usb_device_placed;
EventList g_usb_device_vanished;

// Rows are bus numbers 1 to 3, columns the root hub's ports from 0. On bus 2, a hub on port 1 has
// four slots: its ports 0 to 3 give slots 1 to 4.
const HubTopology g_hub_map_first = {{
    {{0, 0}, {1, 0}, {-1, 0}},
    {{0, 0}, {1, 4}, {-1, 0}},
    {{0, 0}, {1, 0}, {-1, 0}},
}};

const HubTopology g_hub_map_second = {{
    {{0, 0}, {1, 0}, {-1, 0}},
    {{0, 4}, {-1, 0}, {-1, 0}},
    {{0, 4}, {-1, 0}, {-1, 0}},
}};

// Only the first two ports are read, so levels further down do not change the slot. With a count
// of 0 the second port is ignored too and the base itself is the slot.
int usb_slot_for_ports(const HubPortSlots* topology, const int* ports, int depth) {
    if (!topology || depth < 1 || ports[0] < 0 || ports[0] >= HUB_MAP_PORTS) return -1;
    const HubPortSlots& root = topology[ports[0]];
    int slot = root.base;
    if (depth >= 2 && root.count > 0) {
        if (ports[1] < 0 || ports[1] >= root.count) return -1;
        slot += ports[1];
    }
    return (slot >= 0 && slot < USB_SLOTS) ? slot : -1;
}

int usbInit() {
    if (g_initialised) return 0;
    for (UsbDevice*& s : g_slots)
        s = nullptr;
    g_initialised = true;
    if (usbfs_mount_dev() < 0) return -1;
    const char* root = nullptr;
    const char* env = getenv("USB_DEVFS_PATH");
    if (env && has_entries(env))
        root = env;
    else if (has_entries("/dev/bus/usb"))
        root = "/dev/bus/usb";
    if (!root) return -1;
    DIR* dir = opendir(sys_path(root).c_str());
    if (!dir) return -1;
    const HubTopology* map = usb_hub_map_for_product(g_product.hw_project, g_product.hw_major);
    while (dirent* e = readdir(dir)) {
        size_t len = strlen(e->d_name);
        if (!entry_visible(e->d_name) || len == 0 || len >= 64) continue;
        if (e->d_name[len - 1] < '0' || e->d_name[len - 1] > '9') continue;
        auto* bus = static_cast<UsbBus*>(usbAlloc("usb_treeparse", __LINE__, sizeof(UsbBus)));
        if (!bus) break;
        memcpy(bus->name, e->d_name, len + 1);
        snprintf(bus->root, sizeof bus->root, "%.63s", root);
        // A bus named 001 gets index 0 and the first map row; 004 gets index 3 and no row, so its
        // devices are listed without slots.
        int number = atoi(e->d_name);
        bus->index = uint8_t(number - 1);
        // Without a map for the product (or beyond its buses) no device gets a slot.
        bus->topology =
            (map && number >= 1 && number <= HUB_MAP_BUSES) ? map->bus[number - 1] : nullptr;
        std::lock_guard lock(g_list_mutex);
        bus->next = g_buses;
        g_buses = bus;
    }
    closedir(dir);
    return 0;
}

int usbScanDevices() {
    std::lock_guard scan(g_scan_mutex);
    free_unreferenced_vanished();
    for (UsbBus* bus = g_buses; bus; bus = bus->next)
        for (UsbDevice* d = bus->devices; d; d = d->next)
            d->flags &= ~USB_SEEN;
    int found = 0;
    for (UsbBus* bus = g_buses; bus; bus = bus->next) {
        std::string dir = std::string(bus->root) + "/" + bus->name;
        DIR* dh = opendir(sys_path(dir.c_str()).c_str());
        // Stops before the sweep below. With the seen marks cleared and a directory unread,
        // devices that are still plugged in would be taken for vanished.
        if (!dh) return -1;
        while (dirent* e = readdir(dh))
            if (entry_visible(e->d_name) && scan_entry(bus, e->d_name)) ++found;
        closedir(dh);
    }
    // Placing waits until the bus directories are read, since findParentHubPort needs the parent
    // hub in the list. New devices sit at the head, so one that replaces an unplugged device on
    // the same port finds the slot still taken and can get it in the next scan.
    for (UsbBus* bus = g_buses; bus; bus = bus->next) {
        UsbDevice* next = nullptr;
        for (UsbDevice* d = bus->devices; d; d = next) {
            next = d->next;
            if (!(d->flags & USB_SEEN))
                vanish(bus, d);
            else if (!(d->flags & USB_PLACED))
                place(d);
        }
    }
    return found;
}

void usbFreeAllDevices() {
    std::lock_guard lock(g_list_mutex);
    for (UsbBus* bus = g_buses; bus; bus = bus->next)
        for (UsbDevice* d = bus->devices; d; d = d->next)
            free_device_data(d);
    for (UsbDevice* d = g_vanished; d; d = d->next)
        free_device_data(d);
}

// Ignores reference counts and fires neither events nor removal callbacks, so no one may still be
// using a device pointer when this runs.
void usb_reset() {
    std::lock_guard scan(g_scan_mutex);
    std::lock_guard lock(g_list_mutex);
    while (UsbBus* bus = g_buses) {
        g_buses = bus->next;
        while (UsbDevice* d = bus->devices) {
            bus->devices = d->next;
            free_device(d);
        }
        usbFree("usb_treeparse", __LINE__, bus);
    }
    while (UsbDevice* d = g_vanished) {
        g_vanished = d->next;
        free_device(d);
    }
    while (RefusedOsString* r = g_refused) {
        g_refused = r->next;
        usbFree("usb_treeparse", __LINE__, r);
    }
    if (g_spare) usbFree("usb_treeparse", __LINE__, g_spare);
    g_spare = nullptr;
    for (UsbDevice*& s : g_slots)
        s = nullptr;
    g_initialised = false;
    usbfs_unmount_dev();
}

// Guards a walk over the lists from usb_buses. While holding it, do not call usb_slot_device or
// findDeviceRef, which lock the same mutex; deviceRefOp is allowed.
void usbListLock(int lock) {
    if (lock)
        g_list_mutex.lock();
    else
        g_list_mutex.unlock();
}

UsbBus* usb_buses() {
    return g_buses;
}

UsbDevice* usb_slot_device(int slot) {
    if (slot < 0 || slot >= USB_SLOTS) return nullptr;
    std::lock_guard lock(g_list_mutex);
    return g_slots[slot];
}

int usb_device_open(const UsbDevice* device) {
    int fd = usbfs_open(device->path);
    if (fd < 0) return -1;
    unsigned devnum = 0;
    bool slow = false;
    if (usbfs_connect_info(fd, &devnum, &slow) == 0 && devnum == device->devnum) return fd;
    usbfs_close(fd);
    errno = ENODEV;
    return -1;
}

// A positive op takes a reference, a negative one drops one, and 0 just reads the count. A listed
// device starts at 1; a user makes it 2, vanish lowers it to 1, and the user's own drop to 0 lets
// a later scan free it.
int deviceRefOp(int op, UsbDevice* device) {
    std::lock_guard lock(g_ref_mutex);
    if (op > 0 && device->ref_count > 0)
        device->ref_count += 1;
    else if (op < 0 && device->ref_count > 0)
        device->ref_count -= 1;
    else if (op > 0)
        return 0; // a vanished device cannot be taken again
    return device->ref_count;
}

// One holder at a time: a positive op returns 1 when the claim was won and 0 when somebody has it.
// Other ops return the claims left.
int deviceClaimOp(int op, UsbDevice* device) {
    std::lock_guard lock(g_claim_mutex);
    if (op > 0) {
        if (device->claim_count != 0) return 0;
        device->claim_count = 1;
        return 1;
    }
    if (op < 0 && device->claim_count > 0) device->claim_count -= 1;
    return device->claim_count;
}

UsbDevice* findDeviceRef(int devnum, int bus_index) {
    // The lock covers both the search and the taking of the reference, so a scan cannot unlink and
    // free the device in between. The caller gives the reference back with deviceRefOp(-1,
    // device).
    std::lock_guard lock(g_list_mutex);
    for (UsbBus* bus = g_buses; bus; bus = bus->next) {
        if (bus->index != bus_index) continue;
        for (UsbDevice* d = bus->devices; d; d = d->next)
            if (d->devnum == devnum) return deviceRefOp(1, d) > 0 ? d : nullptr;
    }
    return nullptr;
}

// Returns the protocol, not an interface number. The protocol loop is outermost, so the highest
// one wins wherever it stands: a device offering 1 and 2 gives 2 with a limit of 3, and 1 with a
// limit of 1.
int findPrinterInterface(UsbDevice* device, int highest_protocol) {
    for (int p = highest_protocol; p >= 1; --p)
        for (int c = 0; device->configs && c < device->config_count; ++c) {
            UsbConfig& cfg = device->configs[c];
            for (int i = 0; i < cfg.interface_count; ++i)
                for (int a = 0; a < cfg.interfaces[i].count; ++a) {
                    UsbAltSetting& alt = cfg.interfaces[i].altsettings[a];
                    if (alt.iclass == 7 && alt.subclass == 1 && alt.protocol == p) return p;
                }
        }
    return -1;
}

// Asks the hubs of the same bus for their port tables until one lists this device's number;
// port_index counts from 0 and is left alone on failure. A hub that cannot be opened or asked is
// passed over.
UsbDevice* findParentHubPort(UsbDevice* device, int* port_index) {
    UsbBus* bus = device->bus;
    for (UsbDevice* hub = bus ? bus->devices : nullptr; hub; hub = hub->next) {
        if (hub == device || hub->descriptor.device_class != HUB_CLASS) continue;
        int fd = usbfs_open(hub->path);
        if (fd < 0) {
            printf("WARNING: (%s:%d): open failed. Reason: %s\n", "usb_treeparse", __LINE__,
                   strerror(errno));
            continue;
        }
        usbdevfs_hub_portinfo info{};
        int r = usbfs_hub_portinfo(fd, &info);
        // Kept for the message, since usbfs_close may overwrite errno.
        int err = errno;
        usbfs_close(fd);
        if (r < 0) {
            printf("WARNING: (%s:%d): ioctl failed. Reason: %s\n", "usb_treeparse", __LINE__,
                   strerror(err));
            continue;
        }
        for (int i = 0; i < info.nports && i < int(sizeof info.port); ++i)
            if (uint8_t(info.port[i]) == device->devnum) {
                *port_index = i;
                return hub;
            }
    }
    printf("WARNING (%s:%d): parent hub not found !!\n", "usb_treeparse", __LINE__);
    return nullptr;
}
