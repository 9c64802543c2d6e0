/*
 * Answers the requests of a simulated I/O board and keeps the last values a host set, so that they
 * can be read back. Requests come in through ioctl(), which stores or returns plain fields;
 * control words come in through command(), which changes what later requests find and replies with
 * the state as JSON fields. Clock reads can also bypass ioctl() through a page shared by the
 * server's SimClock: log_pending() turns their count into log entries, and serving_changed() tells
 * the clock whether the page may answer.
 */
#include "gpio_device.h"

#include "node_server.h"
#include "sim_clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts only an argument passed as exactly four bytes. On a refusal *value stays as it was, so
// ioctl() can hand in the member itself and a bad request does not disturb the stored state.
bool take_int32(const IoctlCall& call, int32_t* value) {
    if (call.value_form || call.in.size() != sizeof *value) return false;
    memcpy(value, call.in.data(), sizeof *value);
    return true;
}

template <class T> std::string bytes_of(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

std::string GpioDevice::request_name(uint64_t request) const {
    switch (request) {
    case GPIO_GET_CLOCK:
        return "GPIO_GET_CLOCK";
    case GPIO_SET_BOARD_MODE:
        return "GPIO_SET_BOARD_MODE";
    case GPIO_SET_STOP_STATE:
        return "GPIO_SET_STOP_STATE";
    case GPIO_NET_ACTIVITY:
        return "GPIO_NET_ACTIVITY";
    case GPIO_SET_SIGNALS:
        return "GPIO_SET_SIGNALS";
    case GPIO_GET_SIGNALS:
        return "GPIO_GET_SIGNALS";
    case GPIO_SERIAL_SWITCH_PROBE:
        return "GPIO_SERIAL_SWITCH_PROBE";
    case GPIO_SERIAL_SWITCH_SET:
        return "GPIO_SERIAL_SWITCH_SET";
    default:
        return "";
    }
}

IoctlResult GpioDevice::ioctl(Session& s, const IoctlCall& call) {
    int32_t v = 0;
    switch (call.request) {
    case GPIO_GET_CLOCK:
        return IoctlResult{0, 0, bytes_of<int64_t>(server_->clock().now())};
    case GPIO_SET_BOARD_MODE:
        if (!take_int32(call, &board_mode_)) return ioctl_fail(EINVAL);
        return {};
    case GPIO_SET_STOP_STATE:
        if (!take_int32(call, &stop_state_)) return ioctl_fail(EINVAL);
        return {};
    case GPIO_NET_ACTIVITY:
        if (!take_int32(call, &net_activity_)) return ioctl_fail(EINVAL);
        return {};
    case GPIO_SET_SIGNALS:
        if (call.value_form || call.in.size() != sizeof last_signals_) return ioctl_fail(EINVAL);
        memcpy(&last_signals_, call.in.data(), sizeof last_signals_);
        return {};
    case GPIO_GET_SIGNALS: {
        // The reply carries the board's configured signals and zeros, not what GPIO_SET_SIGNALS
        // stored; that is seen only in state_fields().
        BoardSignalRequest have{signal_set, 0, 0, 0, 0};
        return IoctlResult{0, 0, bytes_of(have)};
    }
    // Without the switch both of its requests fail with ENOTTY, the same answer an unknown request
    // gets.
    case GPIO_SERIAL_SWITCH_PROBE:
        return serial_switch ? IoctlResult{} : ioctl_fail(ENOTTY);
    case GPIO_SERIAL_SWITCH_SET:
        if (!serial_switch) return ioctl_fail(ENOTTY);
        // An argument passed by pointer becomes -1 and so fails the range check below with EINVAL.
        v = call.value_form ? int32_t(call.value) : -1;
        if (v != 0 && v != 1) return ioctl_fail(EINVAL);
        switch_value_ = v;
        return {};
    default:
        return ioctl_fail(ENOTTY);
    }
}

void GpioDevice::serving_changed(bool serving) {
    server_->clock().set_shared_reads(serving);
}

void GpioDevice::opens_dropping() {
    server_->clock().end_epoch();
}

// Clock reads taken from the shared page, logged like the requests they stand for.
void GpioDevice::log_pending() {
    uint64_t reads = server_->clock().take_page_reads();
    if (reads == 0) return;
    char code[24];
    snprintf(code, sizeof code, "0x%08lx", GPIO_GET_CLOCK);
    server_->log_event(std::string("\"op\":\"ioctl\",\"req\":\"GPIO_GET_CLOCK\",\"code\":\"") +
                           code + "\",\"via\":\"page\",\"result\":0,\"errno\":0",
                       reads);
}

std::string GpioDevice::state_fields() const {
    const BoardSignalRequest& r = last_signals_;
    return "\"board_mode\":" + std::to_string(board_mode_) +
           ",\"stop_state\":" + std::to_string(stop_state_) +
           ",\"net_activity\":" + std::to_string(net_activity_) + ",\"signals\":[" +
           std::to_string(r.signals) + "," + std::to_string(r.pattern) + "," +
           std::to_string(r.pattern_mask) + "," + std::to_string(r.repeat) + "," +
           std::to_string(r.step_time) + "],\"signal_set\":" + std::to_string(signal_set) +
           ",\"serial_switch\":" + (serial_switch ? "true" : "false") +
           ",\"switch_value\":" + std::to_string(switch_value_);
}

// gpio state | gpio signals N | gpio switch on|off
bool GpioDevice::command(const std::vector<std::string>& args, CommandReply& reply) {
    // False at the end means the words are no command of this device; a known command with a bad
    // value returns true and puts the error in the reply.
    if (args.size() == 2 && args[1] == "state") {
        reply.fields = state_fields();
        return true;
    }
    if (args.size() == 3 && args[1] == "signals") {
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and leading-zero octal: 0x1F and 31 give the same
        // mask. Empty text needs its own test, as *end is then zero too.
        unsigned long v = strtoul(args[2].c_str(), &end, 0);
        if (*end || args[2].empty()) {
            reply = CommandReply{false, {}, "bad number"};
            return true;
        }
        signal_set = uint32_t(v);
        reply.fields = state_fields();
        return true;
    }
    if (args.size() == 3 && args[1] == "switch" && (args[2] == "on" || args[2] == "off")) {
        serial_switch = args[2] == "on";
        reply.fields = state_fields();
        return true;
    }
    return false;
}
