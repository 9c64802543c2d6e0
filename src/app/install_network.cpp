// Networking: the interface bring-up with the IPv4 configuration on it, the access filter,
// the firmware download when the address is up, the boot-status commit on the first accepted
// connection, and the network's stop steps.
#include "app/install.h"

#include "io/net.h"
#include "kernel/kernel.h"
#include "net/frame/raw_frame.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "runtime/events.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"
#include "storage/boot_status.h"
#include "update/update.h"

namespace {

void start_update_download() {
    if (g_params.dyn_update) task_create(update_task, 2048, 0, 0, "update");
}

// -I: set, stored, as if from the printer panel.
void set_initial_address() {
    uint8_t address[4];
    if (!options_initial_address(address)) return;
    g_active_ifname = g_options.wired_if;
    ip_setaddr(address, 1, IP_BY_PANEL);
}

void install_stop_steps() {
    static StopStep stop_listening{.phase = StopPhase::Cancel, .name = "listeners", .run = [] {
                                       dispatcher_unpoll_listeners(net_dispatcher());
                                   }};
    static StopStep close_sockets{.phase = StopPhase::Sockets, .name = "sockets", .run = [] {
                                      sock_close_all(net_dispatcher());
                                  }};
    static StopStep stop_network{.phase = StopPhase::Network, .name = "network", .run = NetStop};
    static StopStep block_frames{
        .phase = StopPhase::Frames, .name = "frames", .run = net_block_frames};
    stop_step_add(&stop_listening);
    stop_step_add(&close_sockets);
    stop_step_add(&stop_network);
    stop_step_add(&block_frames);
}

} // namespace

void install_network() {
    // The network comes up when the printer ports are set up.
    static Listener net_bring_up;
    net_bring_up.notify = [](intptr_t) {
        g_active_ifname = g_options.wired_if;
        g_wireless_ifname = g_options.wireless_if;
        net_init();
    };
    event_listen(g_port_setup_started, &net_bring_up);
    ipconfig_listen();
    static IpFilter filter{.apply = ipfilter_update, .admits = ip_sender_admitted};
    net_ip_filter_add(&filter);
    static Listener commit_boot_status;
    commit_boot_status.notify = [](intptr_t) { boot_status_commit(); };
    event_listen(g_net_accepted, &commit_boot_status);
    static AddressStep update_download{
        .phase = AddressPhase::Services, .name = "update", .run = start_update_download};
    address_step_add(&update_download);
    install_stop_steps();
    static StartStep initial_address{
        .phase = StartPhase::Address, .name = "initial address", .run = set_initial_address};
    start_step_add(&initial_address);
}
