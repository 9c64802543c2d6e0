// Boot status words of the firmware slot: the first accepted connection confirms the running
// firmware.
#pragma once
#include <cstdint>

constexpr uint32_t BS_ERASED = 0xFFFFFFFF;
constexpr uint32_t BS_UPDATE = 0xA0FFFFF0;
constexpr uint32_t BS_FAIL = 0xA0FFFF00;
constexpr uint32_t BS_OK = 0xA0FFF000;
constexpr uint32_t BS_BACKUP = 0xA0FF0000;
// Confirms the running firmware once per process; 0, or -1 on a device failure.
int boot_status_commit();
// Lets the next boot_status_commit act again (tests).
void boot_status_reset();
