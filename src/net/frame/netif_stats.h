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

void netif_stats_init();
NetifCounters* netif_counters();
