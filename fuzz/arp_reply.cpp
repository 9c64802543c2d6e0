// Fuzzes the ARP packets that arrive while the DHCP client checks an offered address: the
// probe goes out through a scripted link, and the input's packets come back one by one (each
// a length byte and that many bytes) until one shows another host holding the address.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/kernel.h"
#include "net/dhcp/dhcp_arp.h"

namespace {

const uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};
const uint32_t kAddress = htonl(0xC000020A); // 192.0.2.10

Ticks fixed_clock() {
    return 360000;
}

struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool claimed = false; // some packet handed out claims the address
};

bool open_link(void*) {
    return true;
}

bool send_probe(void*, const uint8_t packet[ARP_PACKET_SIZE]) {
    // The probe claims nothing: a copy of it coming back is not another host.
    if (arp_packet_claims(packet, ARP_PACKET_SIZE, kAddress, kMac)) __builtin_trap();
    return true;
}

int receive(void* context, uint8_t* buffer, size_t capacity, int32_t) {
    auto* s = static_cast<Script*>(context);
    if (s->at >= s->size) return -1;
    size_t n = s->data[s->at++];
    if (n > s->size - s->at) n = s->size - s->at;
    if (n > capacity) n = capacity;
    // The packet alone first, so ASan sees a read past it.
    auto packet = std::make_unique<uint8_t[]>(n ? n : 1);
    memcpy(packet.get(), s->data + s->at, n);
    if (arp_packet_claims(packet.get(), n, kAddress, kMac)) s->claimed = true;
    memcpy(buffer, packet.get(), n);
    s->at += n;
    return static_cast<int>(n);
}

void close_link(void*) {}

const ArpProbeIo kLink = {open_link, send_probe, receive, close_link};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    clock_set_source(fixed_clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script{data, size};
    int in_use = arp_probe_in_use(kLink, &script, kMac, kAddress, DHCP_ARP_WAIT);
    // Held exactly when a packet claimed it (the wait stops at the first such packet).
    if (in_use != (script.claimed ? 1 : 0)) __builtin_trap();
    return 0;
}
