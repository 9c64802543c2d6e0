// One simulated device kind (board I/O, button, later printers and cards). A NodeServer
// serves it on a node under DEVICE_ROOT and hands it the opens, ioctls and data.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SimClock;

// One open of a node: the caller's data connection and its control connection.
struct Session {
    uint64_t id = 0;
    int data = -1;
    int control = -1;
    int flags = 0;               // the caller's open flags
    bool refuses_writes = false; // opened under `fail ... write on`: nothing is read from it
};

struct IoctlCall {
    uint64_t request = 0;
    bool value_form = false;
    uint64_t value = 0;      // value form: the argument
    std::string_view in;     // pointer form: the bytes the caller wrote
    bool marshalled = false; // usbfs form: `in` and the reply are laid out by the request
};

struct IoctlResult {
    int result = 0;
    int error = 0;
    std::string out; // pointer form: the bytes written back to the caller
};

inline IoctlResult ioctl_fail(int error) {
    return IoctlResult{-1, error, {}};
}

// Control command reply: the inside of a JSON object, without braces ("\"x\":1").
struct CommandReply {
    bool ok = true;
    std::string fields;
    std::string error;
};

class NodeServer;

class Device {
  public:
    virtual ~Device() = default;
    // The node's path below /dev ("gpio", "button0"); also the device's name in commands.
    virtual std::string name() const = 0;
    // Name of a request code for the log ("GPIO_GET_CLOCK"), empty when unknown.
    virtual std::string request_name(uint64_t request) const = 0;
    virtual IoctlResult ioctl(Session& s, const IoctlCall& call) = 0;
    virtual void data(Session& s, std::string_view bytes) {}
    // A request the caller posted (no reply awaited) failed with `r`: the device reports it
    // the way its caller looks for it (usbfs: the refused transfer is reaped with the error).
    virtual void posted_failed(Session& s, const IoctlCall& call, const IoctlResult& r) {}
    // Whether the request log shows the bytes of each data message (else only their number).
    virtual bool logs_data_bytes() const { return true; }
    // The node's file contents from the start (usbfs descriptors), at most `max` bytes.
    virtual IoctlResult read_all(Session& s, size_t max) { return ioctl_fail(EINVAL); }
    // An open ended (the caller closed it or the node went away).
    virtual void session_closed(Session& s) {}
    // The node serves requests normally (true), or not: they fail on command, or it is removed.
    virtual void serving_changed(bool serving) {}
    // The node is being removed: every open is about to be dropped.
    virtual void opens_dropping() {}
    // Adds the log entries of requests served outside the node (clock page reads).
    virtual void log_pending() {}
    // Device-specific control command: args[0] is the device name. False: unknown command.
    virtual bool command(const std::vector<std::string>& args, CommandReply& reply) {
        return false;
    }
    void attach(NodeServer* server) { server_ = server; }

  protected:
    NodeServer* server_ = nullptr;
};
