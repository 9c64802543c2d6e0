/*
 * Lets a test steer the simulator over a Unix stream socket, with one command per line and one
 * JSON line in reply. The poller calls on_listen() for new connections and on_client() for input,
 * which gathers bytes per client until a line is complete and hands it to execute(). That picks a
 * built-in command by its first word or passes the line to the device of that name. The clock and
 * the node list are references, so both must outlive the server.
 */
#include "control_server.h"

#include "json.h"
#include "unix_listener.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// `fields` is pasted in as it is, so callers must pass finished JSON members without the outer
// braces.
std::string ok(const std::string& fields = {}) {
    return "{\"ok\":true" + (fields.empty() ? "" : "," + fields) + "}";
}

std::string fail(const std::string& error) {
    return "{\"ok\":false,\"error\":" + json_string(error) + "}";
}

// Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
bool parse_int(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = strtoll(text.c_str(), &end, 0);
    // The whole text must be a number, so "12x" fails; errno was cleared first so that a value out
    // of range shows here.
    return !*end && errno == 0;
}

// An errno given by name ("EIO") or number; "off" and "0" mean none.
bool parse_errno(const std::string& text, int* error) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO},       {"ENODEV", ENODEV}, {"ENOENT", ENOENT},
                 {"ENXIO", ENXIO},   {"EBUSY", EBUSY},   {"EINVAL", EINVAL},
                 {"ENOTTY", ENOTTY}, {"EPERM", EPERM},   {"EAGAIN", EAGAIN},
                 {"EACCES", EACCES}, {"EPIPE", EPIPE},   {"ETIMEDOUT", ETIMEDOUT}};
    if (text == "off") {
        *error = 0;
        return true;
    }
    for (auto& n : names)
        if (text == n.name) {
            *error = n.value;
            return true;
        }
    // Also takes "0", which means no error. 4095 is the highest errno value the Linux kernel uses.
    long long v;
    if (!parse_int(text, &v) || v < 0 || v > 4095) return false;
    *error = int(v);
    return true;
}

// Splits at runs of white space, so a carriage return before the line end is dropped; there is no
// quoting.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

} // namespace

ControlServer::ControlServer(const std::string& path, Poller& poller, SimClock& clock,
                             std::vector<std::unique_ptr<NodeServer>>& nodes)
    : path_(path), poller_(poller), clock_(clock), nodes_(nodes) {}

// Descriptors leave the poller before they are closed, because a closed number can be given out
// again. The socket file is removed only if start() had succeeded.
ControlServer::~ControlServer() {
    for (auto& [fd, pending] : clients_) {
        poller_.remove(fd);
        close(fd);
    }
    if (listen_fd_ >= 0) {
        poller_.remove(listen_fd_);
        close(listen_fd_);
        unlink(path_.c_str());
    }
}

bool ControlServer::start() {
    int fd = unix_listen(path_, SOCK_STREAM, 8, "control");
    if (fd < 0) return false;
    listen_fd_ = fd;
    poller_.add(fd, [this](short) { on_listen(); });
    return true;
}

void ControlServer::on_listen() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    clients_[fd] = {};
    poller_.add(fd, [this, fd](short) { on_client(fd); });
}

void ControlServer::on_client(int fd) {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Nothing to read just now; the client stays registered.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::string& pending = clients_[fd];
    // 0 means the peer closed. The size is checked before the new bytes are added, so an
    // unfinished line can reach a little over 65536 before the client is dropped.
    if (n <= 0 || pending.size() > 65536) {
        poller_.remove(fd);
        close(fd);
        clients_.erase(fd);
        // Must leave here: `pending` refers to the entry just erased.
        return;
    }
    pending.append(buf, n);
    size_t eol;
    // One read may bring several commands or part of one; complete lines are answered in order and
    // the rest waits for the next read.
    while ((eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        std::string reply = execute(line) + "\n";
        // MSG_NOSIGNAL keeps a client that has gone away from ending the process with SIGPIPE.
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

NodeServer* ControlServer::find(const std::string& device) {
    for (auto& node : nodes_)
        if (node->device().name() == device) return node.get();
    return nullptr;
}

// Built-in words are tried before device names, so a device named like one of them could not be
// reached.
std::string ControlServer::execute(const std::string& line) {
    std::vector<std::string> args = split(line);
    if (args.empty()) return fail("empty command");
    const std::string& cmd = args[0];
    if (cmd == "ping") return ok();
    if (cmd == "quit") {
        // Sets a flag and nothing more, so the reply to this command is still sent.
        quit_ = true;
        return ok();
    }
    if (cmd == "devices") {
        std::string list;
        for (auto& node : nodes_)
            list += (list.empty() ? "" : ",") + json_string(node->device().name());
        return ok("\"devices\":[" + list + "]");
    }
    if (cmd == "clock") return clock_command(args);
    if (cmd == "log") return log_command(args);
    if (cmd == "fail") return fail_command(args);
    if (cmd == "node") return node_command(args);
    if (NodeServer* node = find(cmd)) {
        CommandReply reply;
        if (!node->device().command(args, reply)) return fail("unknown command: " + line);
        return reply.ok ? ok(reply.fields) : fail(reply.error);
    }
    return fail("unknown command: " + line);
}

// clock | clock freeze | clock run | clock advance N | clock set N
std::string ControlServer::clock_command(const std::vector<std::string>& args) {
    long long n = 0;
    if (args.size() == 2 && args[1] == "freeze")
        clock_.freeze();
    else if (args.size() == 2 && args[1] == "run")
        clock_.run();
    else if (args.size() == 3 && args[1] == "advance" && parse_int(args[2], &n) && n >= 0)
        clock_.advance(n);
    else if (args.size() == 3 && args[1] == "set" && parse_int(args[2], &n))
        clock_.set(n);
    else if (args.size() != 1)
        return fail("usage: clock [freeze|run|advance N|set N]");
    // Each accepted form ends here, a bare "clock" included, so the reply shows the state after
    // the change.
    return ok("\"ticks\":" + std::to_string(clock_.now()) +
              ",\"frozen\":" + (clock_.frozen() ? "true" : "false"));
}

// log DEVICE [FROM]: the entries from index FROM on, and the index of the next entry.
std::string ControlServer::log_command(const std::vector<std::string>& args) {
    long long from = 0;
    NodeServer* node = args.size() >= 2 ? find(args[1]) : nullptr;
    // A missing node covers an unknown device and a line that is too short, so args[2] is looked
    // at only when it exists.
    if (!node || args.size() > 3 || (args.size() == 3 && (!parse_int(args[2], &from) || from < 0)))
        return fail("usage: log DEVICE [FROM]");
    const auto& entries = node->log().entries();
    std::string list;
    // Entries are joined unquoted and so must already be JSON. With 5 entries, FROM 3 returns
    // entries 3 and 4 and next 5, the FROM for the following call; a FROM past the end gives an
    // empty list.
    for (size_t i = size_t(from); i < entries.size(); ++i)
        list += (list.empty() ? "" : ",") + entries[i];
    return ok("\"entries\":[" + list + "],\"next\":" + std::to_string(entries.size()));
}

// fail DEVICE open|ioctl ERRNO|off, fail DEVICE write on|off
std::string ControlServer::fail_command(const std::vector<std::string>& args) {
    int error = 0;
    // The node is set only for exactly four words, which makes args[2] and args[3] valid wherever
    // it is not null.
    NodeServer* node = args.size() == 4 ? find(args[1]) : nullptr;
    if (node && args[2] == "write" && (args[3] == "on" || args[3] == "off")) {
        node->set_writes_refused(args[3] == "on");
        return ok();
    }
    // For "open" and "ioctl", "off" parses to 0, which takes the simulated error away again.
    if (!node || (args[2] != "open" && args[2] != "ioctl") || !parse_errno(args[3], &error))
        return fail("usage: fail DEVICE open|ioctl ERRNO|off, fail DEVICE write on|off");
    if (args[2] == "open")
        node->set_open_error(error);
    else
        node->set_ioctl_error(error);
    return ok();
}

// node DEVICE remove|restore
std::string ControlServer::node_command(const std::vector<std::string>& args) {
    NodeServer* node = args.size() == 3 ? find(args[1]) : nullptr;
    if (!node) return fail("usage: node DEVICE remove|restore");
    if (args[2] == "remove") {
        node->remove_node();
        return ok();
    }
    // Brings the node back through the same start() call, which can fail, so its result decides
    // the reply.
    if (args[2] == "restore") return node->start() ? ok() : fail("cannot create node");
    return fail("usage: node DEVICE remove|restore");
}
