// The daemon's composition root: wires the subsystems into start-up and runs it.
// Each subsystem fills its own wiring function; start-up calls the hooks in its own order.
#include "firmware/firmware.h"
#include "storage/boot_status.h"
#include "update/update.h"
#include "io/net.h"
#include "app/hooks.h"
#include "app/install.h"
#include "net/frame/raw_frame.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "printing/ports/ports.h"

#include <cstring>

namespace {

// Networking: interface bring-up, IPv4 configuration, access filter.
void wire_network() {
    // The network comes up when the printer ports are set up.
    static Listener net_bring_up;
    net_bring_up.notify = [](intptr_t) {
        g_active_ifname = g_options.wired_if;
        g_wireless_ifname = g_options.wireless_if;
        net_init();
    };
    event_listen(g_port_setup_started, &net_bring_up);
    net_ipv6_setup_hook = ipv6_setup;
    net_stop_ipv6_hook = ipv6_stop;
    net_ip_bringup_hook = ip_bringup;
    net_ip_filter_hook = ipfilter_hook;
    static StopStep stop_listening{
        {}, StopPhase::Cancel, "listeners", [] { dispatcher_unpoll_listeners(net_dispatcher()); }};
    static StopStep close_sockets{
        {}, StopPhase::Sockets, "sockets", [] { sock_close_all(net_dispatcher()); }};
    static StopStep stop_network{{}, StopPhase::Network, "network", NetStop};
    static StopStep block_frames{{}, StopPhase::Frames, "frames", net_block_frames};
    stop_step_add(&stop_listening);
    stop_step_add(&close_sockets);
    stop_step_add(&stop_network);
    stop_step_add(&block_frames);
    g_hooks.ip_set_initial = [](const uint8_t address[4]) {
        g_active_ifname = g_options.wired_if;
        ip_setaddr(address, 1, IP_BY_PANEL);
    };
}

// Flash, firmware update and the rest of the shutdown.
void wire_flash() {
    net_accept_hook = [] { boot_status_commit(); };
    flash_shutdown_hook = system_shutdown;
    // An image still arriving would hold the parameter partition that the stop waits for.
    static StopStep cancel_image{{}, StopPhase::Cancel, "firmware image", fw_update_cancel};
    stop_step_add(&cancel_image);
    g_net_service_hooks.dyn_update_task = update_task;
    update_resolve_hook = [](const char* host) -> uint32_t {
        uint8_t address[4];
        if (!g_net_service_hooks.dns_resolve || g_net_service_hooks.dns_resolve(host, address) != 0)
            return 0;
        uint32_t word;
        memcpy(&word, address, 4);
        return word;
    };
}

} // namespace

int main(int argc, char** argv) {
    install_printing();
    wire_network();
    wire_flash();
    daemon_main(argc, argv);
}
