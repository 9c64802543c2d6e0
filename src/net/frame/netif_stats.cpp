#include "net/frame/netif_stats.h"

#include <cstring>

namespace {

NetifCounters g_counters{};

} // namespace

void netif_stats_init() {
    g_counters = NetifCounters{};
}

NetifCounters* netif_counters() {
    return &g_counters;
}

void netif_stats_snapshot(uint32_t out[NETIF_STAT_WORDS]) {
    memset(out, 0, NETIF_STAT_WORDS * sizeof(uint32_t));
    const NetifCounters& c = g_counters;
    out[NETIF_RX_OCTETS] = c.rx_octets;
    out[NETIF_RX_FRAMES] = c.rx_frames;
    out[NETIF_RX_BROADCAST] = c.rx_broadcast;
    out[NETIF_RX_OTHER] = c.rx_other;
    out[NETIF_RX_TOO_LONG] = c.rx_too_long;
    out[NETIF_RX_NO_BUFFER] = c.rx_no_buffer;
    out[NETIF_RX_ERRORS] = c.rx_errors;
    out[NETIF_RX_UNKNOWN_PROTOCOL] = c.rx_unknown_protocol;
    out[NETIF_TX_ERRORS] = c.tx_errors;
    out[NETIF_TX_DROPPED] = c.tx_dropped;
    out[NETIF_TX_OCTETS] = c.tx_octets;
    out[NETIF_TX_FRAMES] = c.tx_frames;
    out[NETIF_TX_BROADCAST] = c.tx_broadcast;
    out[NETIF_TX_OTHER] = c.tx_other;
    out[NETIF_RX_UNICAST] = c.rx_frames - c.rx_broadcast - c.rx_other;
    out[NETIF_RX_NON_UNICAST] = c.rx_broadcast + c.rx_other;
    out[NETIF_TX_UNICAST] = c.tx_frames - c.tx_broadcast - c.tx_other;
    out[NETIF_TX_NON_UNICAST] = c.tx_broadcast + c.tx_other;
    out[NETIF_TX_QUEUE_LENGTH] = 0; // the transmit path is not run: its queue stays empty
}
