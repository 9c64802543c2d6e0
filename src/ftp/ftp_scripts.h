// The host-side print scripts served as virtual files (embedded from data/ftp at build time).
#pragma once
#include <cstdint>

struct FtpScript {
    const char* name;
    const uint8_t* data;
    int32_t size;
};
// "aix.sh", "bsd.sh" and "sys5.sh", in that order.
extern const FtpScript g_ftp_scripts[3];
