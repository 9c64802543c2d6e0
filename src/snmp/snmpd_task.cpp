// Task "snmpd": the start-up trap, then one datagram after the other on UDP 161.
#include "base/buffer.h"
#include "io/socket.h"
#include "kernel/kernel.h"
#include "params/params.h"
#include "runtime/system.h"
#include "snmp/agent.h"
#include "snmp/mib_handlers.h"

namespace {
constexpr int32_t ADDRESS_SETTLE_TICKS = 500; // a leased address settles before the first trap
constexpr int32_t ERROR_PAUSE_TICKS = 100;    // a failing socket is retried, not spun on
} // namespace

void snmpd_task(intptr_t socket_arg, intptr_t) {
    static SnmpMessage message;
    message.socket = reinterpret_cast<Socket*>(socket_arg);
    if (g_params.ip_dhcp || g_params.ip_bootp) task_wait(0, ADDRESS_SETTLE_TICKS);
    message.transport = SNMP_TRANSPORT_UDP;
    message.community[0] = '\0';
    snmp_send_traps(&message, is_warm_start() ? 1 : 0);
    for (;;) {
        if (!message.socket) {
            task_wait(0, 0);
            continue;
        }
        Buffer buffer;
        int n = sock_recv_datagram(message.socket, &buffer, 0, nullptr);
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
