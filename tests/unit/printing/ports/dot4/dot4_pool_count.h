// How many records the packet pool can hand out now: all are taken, counted and given back.
#pragma once
#include "printing/ports/dot4/dot4_session.h"

inline int dot4_pool_count() {
    Dot4Record* taken[DOT4_POOL_RECORDS];
    int n = 0;
    while (n < DOT4_POOL_RECORDS && (taken[n] = dot4_packet_take()) != nullptr)
        ++n;
    for (int i = 0; i < n; ++i)
        dot4_packet_put(taken[i]);
    return n;
}
