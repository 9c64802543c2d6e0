// Descriptors and strings of a USB device: configuration parsing, control messages, the
// string cache, the class filter and the manager's allocator.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/usbfs.h"
#include "printing/usb/usb_device.h"

namespace {

// Turns raw configuration bytes into a tree of interfaces, alternate settings and endpoints, and
// fetches device strings through control requests. parseConfiguration walks the bytes from front
// to back; its helpers return how many bytes they used, or -1, so that the caller can step on to
// the next descriptor. The tree is built from zeroed usbAlloc blocks, which lets usb_free_config
// release it even when parsing stopped halfway. getStringAscii also keeps the raw answers in the
// device's string list, where getCachedString finds them without asking the device. The class
// filter reads the parsed tree, so it belongs after parsing.
constexpr uint8_t DT_DEVICE = 1;
constexpr uint8_t DT_CONFIG = 2;
constexpr uint8_t DT_INTERFACE = 4;
constexpr uint8_t DT_ENDPOINT = 5;

const UsbClassRule g_rule{0, 0, 0}; // no rule: only hubs are refused

bool ends_extra(uint8_t type) {
    return type == DT_DEVICE || type == DT_CONFIG || type == DT_INTERFACE || type == DT_ENDPOINT;
}

// Appends bytes to an extra block (grown by one copy).
void extra_append(uint8_t** extra, int* length, const uint8_t* bytes, int n) {
    if (n <= 0) return;
    auto* grown = static_cast<uint8_t*>(usbAlloc("usb_descriptor", __LINE__, size_t(*length + n)));
    if (*extra) memcpy(grown, *extra, size_t(*length));
    memcpy(grown + *length, bytes, size_t(n));
    usbFree("usb_descriptor", __LINE__, *extra);
    *extra = grown;
    *length += n;
}

// Skips class or vendor descriptors up to the next standard one; -1 when malformed.
int skip_extra(const uint8_t* buf, int size) {
    int used = 0;
    while (size - used >= 2) {
        int len = buf[used];
        // A length of 0 would keep this loop from moving on, and one beyond the remaining bytes
        // would make the callers copy past the end of the buffer.
        if (len < 2 || len > size - used) return -1;
        if (ends_extra(buf[used + 1])) break;
        used += len;
    }
    return used;
}

// The caller has checked that buf[0] lies within size. The result covers the endpoint and the
// class bytes behind it: a 7-byte endpoint followed by a 6-byte class descriptor gives 13.
int parse_endpoint(UsbEndpoint* ep, const uint8_t* buf, int size) {
    int len = buf[0];
    if (len < 7) return -1;
    ep->address = buf[2];
    ep->attributes = buf[3];
    ep->max_packet = uint16_t(buf[4] | buf[5] << 8);
    ep->interval = buf[6];
    if (len >= 9) {
        ep->refresh = buf[7];
        ep->synch_address = buf[8];
    }
    int extra = skip_extra(buf + len, size - len);
    if (extra < 0) return -1;
    extra_append(&ep->extra, &ep->extra_length, buf + len, extra);
    return len + extra;
}

// Grows the array by one and returns the new, zeroed element. The old array is freed, so a pointer
// from an earlier call must not be used after the next one.
UsbAltSetting* add_altsetting(UsbInterface* iface) {
    size_t bytes = sizeof(UsbAltSetting) * size_t(iface->count + 1);
    auto* grown = static_cast<UsbAltSetting*>(usbAlloc("usb_descriptor", __LINE__, bytes));
    if (iface->altsettings)
        memcpy(grown, iface->altsettings, sizeof(UsbAltSetting) * size_t(iface->count));
    usbFree("usb_descriptor", __LINE__, iface->altsettings);
    iface->altsettings = grown;
    return &iface->altsettings[iface->count++];
}

// One interface with its alternate settings; returns the bytes used or -1.
int parse_interface(UsbInterface* iface, const uint8_t* buf, int size) {
    int used = 0;
    // Each pass reads one alternate setting. The loop goes on while the next descriptor is an
    // interface with a nonzero alternate number; number 0 starts the next interface and is left to
    // the caller.
    for (;;) {
        if (size - used < 9) return -1;
        const uint8_t* d = buf + used;
        int len = d[0];
        if (len < 9 || len > size - used || d[1] != DT_INTERFACE) return -1;
        // Counted in the interface before its fields are read, so that an error further down still
        // leaves it where usb_free_config can find it.
        UsbAltSetting* alt = add_altsetting(iface);
        alt->interface_number = d[2];
        alt->alternate_setting = d[3];
        alt->num_endpoints = d[4];
        alt->iclass = d[5];
        alt->subclass = d[6];
        alt->protocol = d[7];
        alt->string_index = d[8];
        used += len;
        int extra = skip_extra(buf + used, size - used);
        if (extra < 0) return -1;
        extra_append(&alt->extra, &alt->extra_length, buf + used, extra);
        used += extra;
        if (alt->num_endpoints > USB_MAX_ENDPOINTS) return -1;
        if (alt->num_endpoints) {
            size_t bytes = sizeof(UsbEndpoint) * alt->num_endpoints;
            alt->endpoints = static_cast<UsbEndpoint*>(usbAlloc("usb_descriptor", __LINE__, bytes));
        }
        for (int e = 0; e < alt->num_endpoints; ++e) {
            if (size - used < 2) return -1;
            int elen = buf[used];
            if (elen < 2 || elen > size - used) return -1;
            if (buf[used + 1] != DT_ENDPOINT) {
                alt->num_endpoints = uint8_t(e); // fewer endpoints than announced
                break;
            }
            int n = parse_endpoint(&alt->endpoints[e], buf + used, size - used);
            if (n < 0) return -1;
            used += n;
        }
        // Another alternate setting of the same interface follows?
        if (size - used < 9 || buf[used + 1] != DT_INTERFACE || buf[used + 3] == 0) break;
    }
    return used;
}

void free_altsetting(UsbAltSetting* alt) {
    for (int e = 0; alt->endpoints && e < alt->num_endpoints; ++e)
        usbFree("usb_descriptor", __LINE__, alt->endpoints[e].extra);
    usbFree("usb_descriptor", __LINE__, alt->endpoints);
    usbFree("usb_descriptor", __LINE__, alt->extra);
    usbFree("usb_descriptor", __LINE__, alt->string);
}

} // namespace

// Blocks come back zeroed, and the parsers rely on it: counts start at 0 and pointers at null. A
// size of 0 is raised to 1, so a null result means that memory ran out.
void* usbAlloc(const char* file, int line, size_t size) {
    void* block = calloc(1, size ? size : 1);
    if (!block) fprintf(stderr, "usbAlloc (%s:%d): out of memory (%zu bytes)\n", file, line, size);
    return block;
}

char* usbStrdup(const char* file, int line, const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(usbAlloc(file, line, n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

void usbFree(const char*, int, void* block) {
    if (block) free(block);
}

// Expects a zeroed record. On -1 the tree may be partly filled, and the caller has to pass it to
// usb_free_config, as read_configurations does.
int parseConfiguration(UsbConfig* config, const uint8_t* bytes, int size) {
    if (size < 9 || bytes[0] < 9 || bytes[1] != DT_CONFIG) return -1;
    config->length = bytes[0];
    config->type = bytes[1];
    config->total_length = uint16_t(bytes[2] | bytes[3] << 8);
    config->num_interfaces = bytes[4];
    config->value = bytes[5];
    config->string_index = bytes[6];
    config->attributes = bytes[7];
    if (config->num_interfaces > USB_MAX_INTERFACES) return -1;
    if (config->total_length < size) size = config->total_length;
    if (config->length > size) return -1;
    if (config->num_interfaces) {
        size_t n = sizeof(UsbInterface) * config->num_interfaces;
        config->interfaces = static_cast<UsbInterface*>(usbAlloc("usb_descriptor", __LINE__, n));
    }
    int used = config->length;
    for (int i = 0; i < config->num_interfaces; ++i) {
        // Class descriptors in front of the first interface land in the configuration's own extra
        // block. Those behind an interface or endpoint have already been taken by parse_interface.
        int extra = skip_extra(bytes + used, size - used);
        if (extra < 0) return -1;
        extra_append(&config->extra, &config->extra_length, bytes + used, extra);
        used += extra;
        int n = parse_interface(&config->interfaces[i], bytes + used, size - used);
        config->interface_count = i + (config->interfaces[i].count ? 1 : 0);
        if (n < 0) return -1;
        used += n;
    }
    return 0;
}

void usb_free_config(UsbConfig* config) {
    // Goes by num_interfaces, the size of the array, and not by interface_count: entries that were
    // never parsed are zero and have nothing to free. The pointer test covers a record refused
    // before the array was allocated.
    for (int i = 0; config->interfaces && i < config->num_interfaces; ++i) {
        UsbInterface& iface = config->interfaces[i];
        for (int a = 0; a < iface.count; ++a)
            free_altsetting(&iface.altsettings[a]);
        usbFree("usb_descriptor", __LINE__, iface.altsettings);
    }
    usbFree("usb_descriptor", __LINE__, config->interfaces);
    usbFree("usb_descriptor", __LINE__, config->extra);
    usbFree("usb_descriptor", __LINE__, config->string);
    memset(config, 0, sizeof *config);
}

int usb_control_probe(UsbDevice* device, int request, int request_type, int value, int index,
                      void* data, int length, int timeout_ms) {
    if (data && length > 0) memset(data, 0, size_t(length));
    return usbfs_control(device->fd, uint8_t(request_type), uint8_t(request), uint16_t(value),
                         uint16_t(index), data, uint16_t(length), uint32_t(timeout_ms));
}

int usbControlMsg(UsbDevice* device, int request, int request_type, int value, int index,
                  void* data, int length, int timeout_ms) {
    int r =
        usb_control_probe(device, request, request_type, value, index, data, length, timeout_ms);
    if (r < 0) printf("usb error %s:%d\n", "usb_descriptor", 54);
    return r;
}

int getCachedString(UsbDevice* device, int index, int language, uint8_t* buffer, int size) {
    for (UsbStringEntry* e = device->strings; e; e = e->next) {
        if (e->length > size) {
            printf("WARNING: string to long !! (%d >%d)\n", e->length, size);
            continue;
        }
        if (e->index == index && e->language == language) {
            memcpy(buffer, e->bytes, size_t(e->length));
            return e->length;
        }
    }
    return 0;
}

int getStringAscii(UsbDevice* device, int index, char* text, int size) {
    if (!text || size <= 0 || index == 0) return -1;
    text[0] = '\0';
    uint8_t buf[256];
    if (!device->language_known) {
        // Asked once per device: the first language, in bytes 2 and 3, is used for its strings
        // from then on. A failure leaves language_known at 0, so the next call asks again.
        int r = usbControlMsg(device, 6, 0x80, 0x300, 0, buf, 4, 1000);
        if (r < 4 || buf[0] < 4) return -1;
        device->language = uint16_t(buf[2] | buf[3] << 8);
        device->language_known = 1;
    }
    int r = usbControlMsg(device, 6, 0x80, 0x300 + index, device->language, buf, 255, 1000);
    if (r < 0) return r;
    int length = r < buf[0] ? r : buf[0]; // only bytes both announced and received
    bool cached = false;
    // The device is asked even when an entry exists; this search keeps the list free of duplicates
    // for one index and language.
    for (UsbStringEntry* e = device->strings; e && !cached; e = e->next)
        cached = e->index == index && e->language == device->language;
    if (!cached) {
        auto* e = static_cast<UsbStringEntry*>(
            usbAlloc("usb_descriptor", __LINE__, sizeof(UsbStringEntry)));
        if (e) {
            e->index = uint8_t(index);
            e->language = device->language;
            e->length = length;
            memcpy(e->bytes, buf, size_t(length));
            e->next = device->strings;
            device->strings = e;
        }
    }
    int n = 0;
    // Text starts behind the two header bytes as 16-bit units, low byte first. Units with a
    // nonzero high byte become '?'. A length of 8 gives three characters, from i = 2, 4 and 6, and
    // n stops at size - 1 to leave room for the terminator.
    for (int i = 2; i + 1 < length && n < size - 1; i += 2)
        text[n++] = buf[i + 1] ? '?' : char(buf[i]);
    text[n] = '\0';
    return n;
}

// Gives 0 for undecided, 1 for refuse and 2 for accept. With an include-only rule for class 7,
// subclass 1, that pair gives 2 and another pair 1; with an exclude rule the same pair gives 1 and
// others, hubs aside, 0.
int classFilterMatch(const UsbClassRule* rule, int iclass, int subclass) {
    if (iclass == 9 && subclass == 0) return 1; // hubs are never taken
    if (!rule || rule->mode == 0 || rule->iclass == 0) return 0;
    if (iclass == rule->iclass && subclass == rule->subclass) return rule->mode;
    return rule->mode == 2 ? 1 : 0;
}

int classFilterAccept(UsbDevice* device) {
    int d = classFilterMatch(&g_rule, device->descriptor.device_class, device->descriptor.subclass);
    for (int c = 0; !d && device->configs && c < device->config_count; ++c) {
        UsbConfig& cfg = device->configs[c];
        for (int i = 0; !d && i < cfg.interface_count; ++i)
            if (cfg.interfaces[i].count)
                d = classFilterMatch(&g_rule, cfg.interfaces[i].altsettings[0].iclass,
                                     cfg.interfaces[i].altsettings[0].subclass);
    }
    if (d == 1) return 0;
    if (d == 2) return 1;
    return g_rule.mode == 2 ? 0 : 1;
}
