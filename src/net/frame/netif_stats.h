// Interface counters of the raw frame layer, read by the SNMP interfaces table.
#pragma once
#include <cstdint>

struct NetifCounters {
    uint32_t rx_octets;
    uint32_t rx_frames;
    uint32_t rx_broadcast;
    uint32_t rx_other;
    uint32_t rx_too_long;
    uint32_t rx_no_buffer;
    uint32_t rx_errors;
    uint32_t rx_unknown_protocol;
    uint32_t tx_errors;
    uint32_t tx_dropped; // transmit queue full
    uint32_t tx_octets;
    uint32_t tx_frames;
    uint32_t tx_broadcast;
    uint32_t tx_other;
};

// Word positions in the 30-word snapshot.
enum NetifStatWord {
    NETIF_RX_OCTETS = 0,
    NETIF_RX_FRAMES,
    NETIF_RX_BROADCAST,
    NETIF_RX_OTHER,
    NETIF_RX_TOO_LONG,
    NETIF_RX_NO_BUFFER,
    NETIF_RX_ERRORS,
    NETIF_RX_UNKNOWN_PROTOCOL,
    NETIF_TX_ERRORS,
    NETIF_TX_DROPPED,
    NETIF_TX_OCTETS,
    NETIF_TX_FRAMES,
    NETIF_TX_BROADCAST,
    NETIF_TX_OTHER,
    NETIF_RX_UNICAST,     // frames - broadcast - other
    NETIF_RX_NON_UNICAST, // broadcast + other
    NETIF_TX_UNICAST,
    NETIF_TX_NON_UNICAST,
    NETIF_TX_QUEUE_LENGTH, // occupied transmit-queue entries
    NETIF_STAT_WORDS = 30,
};

void netif_stats_init();
NetifCounters* netif_counters();
void netif_stats_snapshot(uint32_t out[NETIF_STAT_WORDS]);
