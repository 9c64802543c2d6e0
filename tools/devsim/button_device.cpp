/*
 * Simulates a button driver: ioctls read and replace the configuration in config_, and text
 * commands raise button events or show that configuration. An event goes out through the node
 * server as "0" or "1" and is logged with the delivery count, so config_ is the one state that
 * ioctls and commands share.
 */
#include "button_device.h"

#include "json.h"
#include "node_server.h"

#include <cerrno>
#include <cstring>

std::string ButtonDevice::request_name(uint64_t request) const {
    switch (request) {
    case BUTTON_GET_CONFIG:
        return "BUTTON_GET_CONFIG";
    case BUTTON_SET_CONFIG:
        return "BUTTON_SET_CONFIG";
    default:
        return "";
    }
}

IoctlResult ButtonDevice::ioctl(Session& s, const IoctlCall& call) {
    switch (call.request) {
    case BUTTON_GET_CONFIG:
        return IoctlResult{0, 0,
                           std::string(reinterpret_cast<const char*>(&config_), sizeof config_)};
    case BUTTON_SET_CONFIG:
        // The new configuration is copied whole over the old one, so the input must be a buffer of
        // exactly its size; anything else fails and leaves config_ unchanged.
        if (call.value_form || call.in.size() != sizeof config_) return ioctl_fail(EINVAL);
        memcpy(&config_, call.in.data(), sizeof config_);
        return {};
    default:
        return ioctl_fail(ENOTTY);
    }
}

// buttonN press | buttonN hold | buttonN config
bool ButtonDevice::command(const std::vector<std::string>& args, CommandReply& reply) {
    if (args.size() != 2) return false;
    if (args[1] == "press" || args[1] == "hold") {
        std::string event = args[1] == "press" ? "0" : "1";
        int delivered = server_->send_to_all(event);
        server_->log_event("\"op\":\"event\",\"event\":" + json_string(event) +
                           ",\"delivered\":" + std::to_string(delivered));
        reply.fields = "\"delivered\":" + std::to_string(delivered);
        return true;
    }
    if (args[1] == "config") {
        std::string words;
        for (int32_t w : config_.word)
            words += (words.empty() ? "" : ",") + std::to_string(w);
        reply.fields = "\"config\":[" + words + "]";
        return true;
    }
    // False makes the control server answer "unknown command".
    return false;
}
