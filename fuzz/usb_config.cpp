// Fuzzes a USB configuration descriptor set as a device returns it: parseConfiguration,
// then a walk over everything it recorded and the release.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "printing/usb/usb_device.h"

namespace {
// Volatile, so the compiler must keep the reads in touch and ASan gets to see each one.
volatile uint32_t g_sink;

void touch(const uint8_t* bytes, int length) {
    // A length of zero or less reads nothing, so a null pointer is fine with it.
    for (int i = 0; i < length; ++i)
        g_sink = g_sink + bytes[i];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    auto bytes = std::make_unique<uint8_t[]>(size ? size : 1);
    memcpy(bytes.get(), data, size);
    UsbConfig cfg{};
    int r = parseConfiguration(&cfg, bytes.get(), int(size));
    // Checked on success only: the set may record fewer interfaces than its header announces, not
    // more.
    if (r == 0 && cfg.interface_count > cfg.num_interfaces) __builtin_trap();
    touch(cfg.extra, cfg.extra_length);
    // Runs after a failed parse too, so whatever was recorded by then must have counts that match
    // its arrays.
    for (int i = 0; cfg.interfaces && i < cfg.interface_count; ++i) {
        const UsbInterface& iface = cfg.interfaces[i];
        for (int a = 0; a < iface.count; ++a) {
            const UsbAltSetting& alt = iface.altsettings[a];
            touch(alt.extra, alt.extra_length);
            for (int e = 0; alt.endpoints && e < alt.num_endpoints; ++e)
                touch(alt.endpoints[e].extra, alt.endpoints[e].extra_length);
        }
    }
    // Also releases what a failed parse left behind.
    usb_free_config(&cfg);
    return 0;
}
