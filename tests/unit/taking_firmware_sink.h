// A firmware half for the partition that takes every byte and never verifies an image, for
// tests that need the partition held by a firmware open without the firmware layer.
#pragma once
#include "storage/partition.h"

inline FirmwareSink& taking_firmware_sink() {
    static FirmwareSink sink{{},
                             [] {},
                             [](const void*, size_t n) { return intptr_t(n); },
                             [](int) { return false; },
                             [](void*) { return false; }};
    return sink;
}
