// Task "snmpd": the start-up trap, then one datagram after the other on UDP 161, and a printer
// trap for each printer status change that a trap destination asked for.
#include "base/buffer.h"
#include "io/socket.h"
#include "kernel/kernel.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "runtime/system.h"
#include "snmp/agent.h"
#include "snmp/mib_handlers.h"

namespace {
constexpr int32_t ADDRESS_SETTLE_TICKS = 500; // a leased address settles before the first trap
constexpr int32_t ERROR_PAUSE_TICKS = 100;    // a failing socket is retried, not spun on

// Printer events for the agent's own task: only changes that meet a destination's mask.
class SnmpPrinterSubscription : public PrtNotSubscription {
  public:
    SnmpPrinterSubscription() : PrtNotSubscription(ended, "snmpd", 0) {}

    void post(const PrtEvent& event) override {
        if (event.port < 0 || event.port >= 8) return;
        uint16_t changed =
            static_cast<uint16_t>(port_claim(event.port)->reported_status ^ event.status);
        const NfParams& nf = g_params.nf[event.port];
        if (!(changed & (nf.trap_mask1 | nf.trap_mask2))) return;
        PrtNotSubscription::post(event);
    }

  private:
    // Used only when the subscription has no task of its own: there is nothing to do.
    static void ended(intptr_t, intptr_t) { task_exit(); }
};

SnmpPrinterSubscription g_subscription;
bool g_subscribed = false;

// Subscribes once when some destination wants printer traps for some port.
void subscribe_if_wanted() {
    if (g_subscribed || !(g_params.nf_trap_pr1 || g_params.nf_trap_pr2)) return;
    bool masked = false;
    for (uint32_t p = 0; p < g_product.printer_ports && p < 8; ++p)
        masked = masked || g_params.nf[p].trap_mask1 || g_params.nf[p].trap_mask2;
    if (!masked) return;
    g_subscription.task_id = task_current_id();
    prt_subscribe(prt_subscribers(), &g_subscription);
    g_subscribed = true;
}

void send_printer_traps(SnmpMessage* message) {
    while (const PrtEvent* event = g_subscription.take())
        snmp_send_traps(message, static_cast<uint32_t>(event->port) * 256 + 7);
}

} // namespace

void snmpd_task(intptr_t socket_arg, intptr_t) {
    static SnmpMessage message;
    message.socket = reinterpret_cast<Socket*>(socket_arg);
    if (g_params.ip_dhcp || g_params.ip_bootp) task_wait(0, ADDRESS_SETTLE_TICKS);
    message.transport = SNMP_TRANSPORT_UDP;
    message.community[0] = '\0';
    snmp_send_traps(&message, is_warm_start() ? 1 : 0);
    subscribe_if_wanted();
    for (;;) {
        uint32_t events = EV_MESSAGE;
        if (!message.socket) {
            if (task_wait(EV_MESSAGE, 0) & EV_MESSAGE) send_printer_traps(&message);
            continue;
        }
        Buffer buffer;
        int n = sock_recv_datagram(message.socket, &buffer, 0, &events);
        if (n == 0 && (events & EV_MESSAGE)) {
            send_printer_traps(&message);
            continue;
        }
        if (n <= 0) {
            if (n != IO_TIMEOUT) task_wait(0, ERROR_PAUSE_TICKS);
            continue;
        }
        message.data = buffer.data;
        message.length = static_cast<size_t>(n);
        message.transport = SNMP_TRANSPORT_UDP;
        snmp_handle_message(&message);
        buffer_release(&buffer);
        if (message.encoded_length) {
            snmp_send_udp(&message);
            system_shutdown(g_snmp_after_action);
        }
    }
}
