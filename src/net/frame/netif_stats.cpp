/*
 * Keeps one counter set for the whole process and hands out its address.
 */
#include "net/frame/netif_stats.h"

namespace {

NetifCounters g_counters{};

} // namespace

void netif_stats_init() {
    // Assigns in place, so pointers from netif_counters stay valid and see the zeros.
    g_counters = NetifCounters{};
}

NetifCounters* netif_counters() {
    return &g_counters;
}
