// The device's time base: the Unix time of the last accepted time-server answer and the tick
// count at that moment. Every displayed date and time is formatted from it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

// Sets the time base (the time client calls it on an accepted answer).
void time_base_set(int64_t unix_seconds, Ticks ticks);
void time_base_clear();
bool time_base_valid();
// Local time of a tick count with strftime; an empty text while the time base is unset.
void time_format(char* buffer, size_t size, Ticks ticks, const char* format);
