// The check of an offered address before the client takes it: an ARP probe (sender address
// 0.0.0.0) for the address; another host that answers for it, or probes for it as well,
// holds it, and the offer is declined.
#pragma once
#include <cstddef>
#include <cstdint>

struct DhcpClient;

constexpr size_t ARP_PACKET_SIZE = 28;
constexpr int32_t DHCP_ARP_WAIT = 200; // ticks an answer may take

// How the probe reaches the link (tests use a scripted one).
struct ArpProbeIo {
    bool (*open)(void* context);
    bool (*send)(void* context, const uint8_t packet[ARP_PACKET_SIZE]);
    // Waits up to `timeout` ticks for one ARP packet; its length, or -1 when none came.
    int (*receive)(void* context, uint8_t* buffer, size_t capacity, int32_t timeout);
    void (*close)(void* context);
};

// The probe: an ARP request from `mac` with sender address 0.0.0.0 for `address`.
void arp_probe_build(uint8_t out[ARP_PACKET_SIZE], const uint8_t mac[6], uint32_t address);
// Whether an ARP packet shows another host holding `address` (network order): it is sent
// from the address, or it is another host's probe for it.
bool arp_packet_claims(const uint8_t* packet, size_t length, uint32_t address,
                       const uint8_t own_mac[6]);
// Probes `address` and waits up to `wait` ticks: 1 when another host holds it, else 0.
int arp_probe_in_use(const ArpProbeIo& io, void* context, const uint8_t mac[6], uint32_t address,
                     int32_t wait);
// The client's check through a packet socket on the active interface.
int dhcp_address_in_use(DhcpClient& client, uint32_t address);
