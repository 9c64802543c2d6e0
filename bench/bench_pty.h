// A pseudo-terminal for the benchmarks: the master plays the printer, the slave is the port.
#pragma once
#include <fcntl.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <arpa/inet.h>

#include "io/net.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/protocols/raw_tcp.h"
#include "product/product.h"

struct Pty {
    int master = -1;
    std::string slave;
};

inline Pty open_pty() {
    Pty p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
        perror("pty");
        exit(1);
    }
    p.slave = ptsname(p.master);
    return p;
}

// Sets up the printing layer in this process: logical printer k listens on base_port + k and
// prints on serial printer port k, whose device is the slave of ptys[k] (the kernel must be up).
inline void serial_printers_start(const std::filesystem::path& root, const Pty* ptys, int count,
                                  uint16_t base_port) {
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "var");
    for (int k = 0; k < count; ++k)
        std::filesystem::create_symlink(ptys[k].slave, root / ("dev/ttyS" + std::to_string(k + 1)));
    setenv("DEVICE_ROOT", root.c_str(), 1);
    snprintf(g_product.device_types, sizeof g_product.device_types, "%.*s", count, "SSSSSSSS");
    g_product.printer_ports = count;
    for (LpParams& lp : g_params.lp)
        lp.tcp_port = 0;
    for (int k = 0; k < count; ++k) {
        g_params.lp[k].tcp_port = uint16_t(base_port + k);
        g_params.lp[k].prt_port = uint8_t(k);
        g_params.pp[k].flowcontrol = const_cast<char*>("none");
        g_params.pp[k].baudrate = 115200;
        g_params.pp[k].critical_error = 0xc301;
    }
    g_params.job_rcvtmout = 0; // as shipped
    serial_port_install();
    lp_install_claims();
    job_table_load();
    ports_init();
    raw_tcp_init();
    net_set_up(htonl(INADDR_LOOPBACK));
}
