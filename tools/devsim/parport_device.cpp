/*
 * Simulates a parallel-port printer behind the kernel's ppdev requests, with IEEE 1284 modes,
 * device IDs and reverse data. Host writes reach data(), which takes them as an ECP channel
 * number, as IEEE 1284.4 packets or as job bytes for capture(), depending on the mode and channel.
 * Requests reach ioctl(), where the session holding the claim reads the status and negotiates;
 * reading the status in a reverse mode also moves waiting reverse bytes to the host. command()
 * scripts the printer from outside. busy_ and powered_ together decide whether the host's data is
 * read at all.
 */
#include "parport_device.h"

#include "json.h"
#include "node_server.h"
#include "platform/devio_wire.h"
#include "poller.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

constexpr uint8_t LINES_OFF = 0x7F;     // switched off: nFault, SELECT, PAPEROUT, nAck high, busy
constexpr size_t REVERSE_MESSAGE = 256; // reverse bytes handed over per read of the host
constexpr int MODE_FLAGS = IEEE1284_DEVICEID | IEEE1284_EXT_LINK | IEEE1284_ADDR;
// Phases as PPGETPHASE reports them.
constexpr int PHASE_FWD_IDLE = 1;
constexpr int PHASE_REV_IDLE = 5;

const char* const kDefaultId =
    "MFG:Acme;MDL:SimPrinter LPT;CMD:PCL,POSTSCRIPT;CLS:PRINTER;DES:Acme SimPrinter LPT;";

template <class T> std::string bytes_of(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

bool take_int(const IoctlCall& call, int* value) {
    if (call.value_form || call.in.size() != sizeof *value) return false;
    memcpy(value, call.in.data(), sizeof *value);
    return true;
}

bool parse_number(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    *value = strtoll(text.c_str(), &end, 0);
    return !*end && errno == 0;
}

// The mode a device-ID request reads in: nibble, byte or ECP.
int id_base_mode(int word) {
    // A device-ID request in ECP mode is 0x10 with the flag 0x04 on top: 0x14 goes in, 0x10 comes
    // out.
    return word & ~MODE_FLAGS;
}

bool reverse_mode(int word) {
    int base = id_base_mode(word);
    return base == IEEE1284_MODE_NIBBLE || base == IEEE1284_MODE_BYTE || base == IEEE1284_MODE_ECP;
}

const char* kind_name(ParportDevice::IdKind kind) {
    switch (kind) {
    case ParportDevice::IdKind::None:
        return "none";
    case ParportDevice::IdKind::Silent:
        return "silent";
    case ParportDevice::IdKind::Short:
        return "short";
    default:
        return "text";
    }
}

} // namespace

ParportDevice::ParportDevice(int number, const std::string& root)
    : name_("parport" + std::to_string(number)) {
    capture_path_ = root + "/sim/" + name_ + ".out";
    capture_fd_ = open(capture_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int mode : {IEEE1284_MODE_NIBBLE, IEEE1284_MODE_BYTE, IEEE1284_MODE_ECP})
        ids_[mode] = IdScript{IdKind::Text, kDefaultId};
    set_reverse_source(nullptr);
    // The engine gets three outlets: packets for the host gather in dot4_out_ until
    // offer_reverse() sends them, job bytes go to capture(), and log fields go to the server. The
    // server is attached after construction, so the last one works only from then on.
    dot4_engine_ = std::make_unique<Dot4Peripheral>(
        [this](const std::string& b) { dot4_out_ += b; },
        [this](const std::string& b) { capture(b); },
        [this](const std::string& fields) { server_->log_event(fields); });
}

ParportDevice::~ParportDevice() {
    if (capture_fd_ >= 0) close(capture_fd_);
    if (timer_fd_ >= 0) {
        // The poller still holds the timer's callback, which points at this object, so it goes
        // before the descriptor is closed.
        if (server_) server_->poller().remove(timer_fd_);
        close(timer_fd_);
    }
}

// Passing null installs the built-in PrinterReverse. scripted_ is a second, non-owning pointer to
// it and is null whenever another source is in place, which is how the pjl and reverse commands
// know they do not apply.
void ParportDevice::set_reverse_source(std::unique_ptr<ParportReverseSource> source) {
    if (source) {
        scripted_ = nullptr;
        reverse_ = std::move(source);
        return;
    }
    auto scripted = std::make_unique<PrinterReverse>();
    scripted_ = scripted.get();
    reverse_ = std::move(scripted);
}

std::string ParportDevice::request_name(uint64_t request) const {
    switch (request) {
    case PPCLAIM:
        return "PPCLAIM";
    case PPRELEASE:
        return "PPRELEASE";
    case PPRSTATUS:
        return "PPRSTATUS";
    case PPNEGOT:
        return "PPNEGOT";
    case PPSETTIME:
        return "PPSETTIME";
    case PPGETTIME:
        return "PPGETTIME";
    case PPGETMODE:
        return "PPGETMODE";
    case PPGETPHASE:
        return "PPGETPHASE";
    case PPSETMODE:
        return "PPSETMODE";
    default:
        return "";
    }
}

// Whether reverse bytes the host has not read yet sit in its connection.
bool ParportDevice::reverse_waiting(const Session& s) const {
    // SIOCOUTQ is non-zero while the host has left sent messages unread. The :: is needed because
    // the member ioctl() hides the system call.
    int unread = 0;
    return ::ioctl(s.data, SIOCOUTQ, &unread) == 0 && unread > 0;
}

// Hands the host the next reverse bytes, one message at a time: a new one only once it has
// read the last.
// The IEEE 1284.4 engine's packets all go at once, so the host's descriptor stays readable
// until it has read them.
void ParportDevice::offer_reverse(Session& s) {
    // Goes out in pieces of at most 256 bytes: 600 bytes become messages of 256, 256 and 88. Each
    // piece is erased only after it was sent, so a full socket leaves the rest for the next call.
    while (!dot4_out_.empty()) {
        std::string bytes = dot4_out_.substr(0, REVERSE_MESSAGE);
        if (send(s.data, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
        dot4_out_.erase(0, bytes.size());
    }
    if (reverse_waiting(s) || !reverse_->has_reply()) return;
    std::string bytes = reverse_->take_reply(REVERSE_MESSAGE);
    if (!bytes.empty()) send(s.data, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The status lines as the host reads them: in a reverse mode nFault low says data waits.
uint8_t ParportDevice::lines(const Session& s) {
    if (!powered_) return LINES_OFF;
    uint8_t v = status_;
    // The busy line is inverted in the status byte: a clear bit means busy, so 0xD8 becomes 0x58.
    if (busy_) v &= uint8_t(~PARPORT_STATUS_BUSY);
    // In address and device-ID modes the line is left as scripted. Otherwise each status read
    // first offers the next reverse bytes and then reports them: from 0xD8 the host reads 0xD0
    // while bytes wait, and 0xD8 when none do.
    if (reverse_mode(mode_) && !(mode_ & (IEEE1284_ADDR | IEEE1284_DEVICEID))) {
        offer_reverse(const_cast<Session&>(s));
        if (reverse_waiting(s))
            v &= uint8_t(~PARPORT_STATUS_ERROR);
        else
            v |= PARPORT_STATUS_ERROR;
    }
    return v;
}

void ParportDevice::send_device_id(Session& s, const IdScript& id) {
    if (id.kind == IdKind::Silent) return;
    // The length counts its own two bytes, high byte first: 80 characters announce 82, sent as 00
    // 52. A Short ID announces 16 bytes more than follow, here 98, so the host runs out of data
    // early. The cap keeps the number within two bytes.
    size_t announced = id.text.size() + 2 + (id.kind == IdKind::Short ? 16 : 0);
    if (announced > 0xFFFF) announced = 0xFFFF;
    std::string head{char(announced >> 8), char(announced & 0xFF)};
    send(s.data, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (!id.text.empty()) send(s.data, id.text.data(), id.text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Takes the data the host wrote before this request: a write to a port has ended before the
// host's next request, as with the kernel's driver (an ECP channel address byte, say).
void ParportDevice::take_written(Session& s) {
    std::string msg(devwire::MAX_MESSAGE, '\0');
    // Checked again for each message, because data() can make the printer busy through capture();
    // what is left then stays in the socket.
    while (!busy_ && powered_) {
        ssize_t n = recv(s.data, msg.data(), msg.size(), MSG_DONTWAIT);
        if (n <= 0) return;
        server_->log_event("\"op\":\"write\",\"session\":" + std::to_string(s.id) +
                           ",\"bytes\":" + std::to_string(n));
        data(s, std::string_view(msg.data(), size_t(n)));
    }
}

IoctlResult ParportDevice::negotiate(Session& s, int word) {
    if (claimed_by_ != s.id) return ioctl_fail(EINVAL);
    // Must run before mode_ changes: bytes already written belong to the old mode, and an address
    // byte would otherwise be captured as job data.
    take_written(s);
    if (word == IEEE1284_MODE_COMPAT) {
        mode_ = word;
        phase_ = PHASE_FWD_IDLE;
        ecp_channel_ = 0;
        dot4_engine_->reset(); // the IEEE 1284.4 link ends with ECP mode
        dot4_out_.clear();
        return {};
    }
    if (!powered_) return ioctl_fail(EIO); // no printer answers the handshake
    int base = id_base_mode(word);
    if (word & IEEE1284_DEVICEID) {
        auto it = ids_.find(base);
        if (it == ids_.end()) return ioctl_fail(ENXIO);              // the printer refuses the mode
        if (it->second.kind == IdKind::None) return ioctl_fail(EIO); // not IEEE 1284
        mode_ = word;
        phase_ = PHASE_REV_IDLE;
        send_device_id(s, it->second);
        return {};
    }
    if (base != IEEE1284_MODE_NIBBLE && base != IEEE1284_MODE_BYTE && base != IEEE1284_MODE_ECP)
        return ioctl_fail(ENXIO);
    if (ids_.count(IEEE1284_MODE_NIBBLE) && ids_[IEEE1284_MODE_NIBBLE].kind == IdKind::None)
        return ioctl_fail(EIO); // a printer without IEEE 1284 takes no mode at all
    mode_ = word;
    // ECP starts in the forward direction; nibble and byte mode only carry data back to the host.
    phase_ = base == IEEE1284_MODE_ECP ? PHASE_FWD_IDLE : PHASE_REV_IDLE;
    return {};
}

IoctlResult ParportDevice::ioctl(Session& s, const IoctlCall& call) {
    int v = 0;
    switch (call.request) {
    case PPCLAIM:
        // 0 means free, as session ids start at 1. The holder may claim again, which puts the port
        // back into compatibility mode.
        if (claimed_by_ && claimed_by_ != s.id) return ioctl_fail(EBUSY);
        claimed_by_ = s.id;
        mode_ = IEEE1284_MODE_COMPAT;
        phase_ = PHASE_FWD_IDLE;
        return {};
    case PPRELEASE:
        if (claimed_by_ != s.id) return ioctl_fail(EINVAL);
        claimed_by_ = 0;
        return {};
    case PPRSTATUS:
        if (claimed_by_ != s.id) return ioctl_fail(EINVAL);
        return IoctlResult{0, 0, std::string(1, char(lines(s)))};
    case PPNEGOT:
        if (!take_int(call, &v)) return ioctl_fail(EINVAL);
        return negotiate(s, v);
    case PPSETTIME:
        if (call.in.size() != sizeof(timeval)) return ioctl_fail(EINVAL);
        return {};
    case PPGETMODE:
        return IoctlResult{0, 0, bytes_of<int>(mode_)};
    case PPGETPHASE:
        return IoctlResult{0, 0, bytes_of<int>(phase_)};
    default:
        return ioctl_fail(ENOTTY);
    }
}

void ParportDevice::capture(std::string_view bytes) {
    size_t off = 0;
    // A short write goes on from where it stopped. If the file fails, the bytes still count as
    // printed below, so the busy logic does not depend on the capture.
    while (capture_fd_ >= 0 && off < bytes.size()) {
        ssize_t n = write(capture_fd_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    printed_ += bytes.size();
    reverse_->printed(bytes);
    // The threshold is compared with the running total, not counted from the command: with busy
    // 500 after 1000, two writes of 600 bytes bring printed_ to 1200, and the second one starts
    // 500 ms of busy. That write is captured whole. Setting -1 first makes it fire once.
    if (busy_after_ >= 0 && printed_ >= uint64_t(busy_after_)) {
        busy_after_ = -1;
        start_busy(busy_ms_);
    }
}

void ParportDevice::data(Session& s, std::string_view bytes) {
    // Only the last byte counts, and its top bit is dropped: 0x85 selects channel 5.
    if (mode_ & IEEE1284_ADDR) {
        // ECP address phase: the byte names a channel, it is not job data.
        if (!bytes.empty()) ecp_channel_ = uint8_t(bytes.back()) & 0x7F;
        return;
    }
    if (dot4_data(s, bytes)) return;
    capture(bytes);
}

// The IEEE 1284.4 channels of the device ID ("1284.4DL:" with two hexadecimal numbers).
bool ParportDevice::dot4_channels(int* link, int* reset) const {
    // Only the nibble ID is searched. An entry of 1284.4DL:4d,4e gives link 77 and reset 78; the
    // default ID has no such entry, so ECP data is then plain job data.
    auto it = ids_.find(IEEE1284_MODE_NIBBLE);
    if (it == ids_.end()) return false;
    size_t at = it->second.text.find("1284.4DL:");
    unsigned a = 0, b = 0;
    if (at == std::string::npos ||
        sscanf(it->second.text.c_str() + at + strlen("1284.4DL:"), "%x,%x", &a, &b) != 2)
        return false;
    *link = int(a);
    *reset = int(b);
    return true;
}

// ECP data on the printer's IEEE 1284.4 channels: packets for its engine, or a link reset.
// False for data the engine does not take (plain job data).
bool ParportDevice::dot4_data(Session& s, std::string_view bytes) {
    int link = 0, reset = 0;
    if (id_base_mode(mode_) != IEEE1284_MODE_ECP || !dot4_channels(&link, &reset)) return false;
    // Any write on the reset channel restarts the link, whatever its bytes. Queued packets belong
    // to the old link and are thrown away.
    if (ecp_channel_ == reset && ecp_channel_ != link) {
        dot4_engine_->reset();
        dot4_out_.clear();
        server_->log_event("\"op\":\"dot4\",\"what\":\"reset\"");
        return true;
    }
    if (ecp_channel_ != link || !dot4_engine_->bulk_out(std::string(bytes))) return false;
    // The engine's answers leave at once; a host that waits for readable data need not read the
    // status first.
    offer_reverse(s);
    return true;
}

void ParportDevice::session_closed(Session& s) {
    // The mode and channel belong to the holder of the claim, so another open closing must not
    // reset them under it.
    if (claimed_by_ != s.id) return;
    claimed_by_ = 0;
    mode_ = IEEE1284_MODE_COMPAT;
    phase_ = PHASE_FWD_IDLE;
    ecp_channel_ = 0;
    dot4_engine_->reset();
    dot4_out_.clear();
}

// The printer takes data unless it is busy or switched off.
void ParportDevice::update_reading() {
    // The device has no server until NodeServer attaches it. Both conditions are joined here so
    // that the end of a busy time does not resume reading while the power is off.
    if (server_) server_->pause_data(busy_ || !powered_);
}

void ParportDevice::start_busy(long long ms) {
    if (timer_fd_ < 0) {
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (timer_fd_ < 0) return;
        server_->poller().add(timer_fd_, [this](short) {
            uint64_t expired = 0;
            if (read(timer_fd_, &expired, sizeof expired) == sizeof expired) end_busy();
        });
    }
    itimerspec spec{};
    spec.it_value.tv_sec = ms / 1000;
    // 1500 ms become 1 s and 500000000 ns. For 0 ms one nanosecond is set, because an all-zero
    // value would disarm the timer and busy_ would stay set.
    spec.it_value.tv_nsec = (ms % 1000) * 1000000 + (ms == 0 ? 1 : 0);
    timerfd_settime(timer_fd_, 0, &spec, nullptr);
    busy_ = true;
    server_->log_event("\"op\":\"busy\",\"ms\":" + std::to_string(ms) +
                       ",\"printed\":" + std::to_string(printed_));
    update_reading();
}

void ParportDevice::end_busy() {
    busy_ = false;
    server_->log_event("\"op\":\"ready\",\"printed\":" + std::to_string(printed_));
    update_reading();
}

std::string ParportDevice::state_fields() const {
    std::string ids;
    // The keys are the mode numbers of linux/parport.h: 0 for nibble, 1 for byte, 16 for ECP.
    for (const auto& [mode, id] : ids_)
        ids += (ids.empty() ? "" : ",") + std::string("\"") + std::to_string(mode) +
               "\":{\"kind\":\"" + kind_name(id.kind) + "\",\"text\":" + json_string(id.text) + "}";
    return "\"status\":" + std::to_string(status_) +
           ",\"powered\":" + (powered_ ? "true" : "false") +
           ",\"busy\":" + (busy_ ? "true" : "false") +
           ",\"claimed\":" + (claimed_by_ ? "true" : "false") +
           ",\"mode\":" + std::to_string(mode_) + ",\"phase\":" + std::to_string(phase_) +
           ",\"ecp_channel\":" + std::to_string(ecp_channel_) +
           ",\"printed\":" + std::to_string(printed_) +
           ",\"capture\":" + json_string(capture_path_) +
           ",\"reverse_pending\":" + (has_reverse() ? "true" : "false") + ",\"ids\":{" + ids + "}" +
           (scripted_ ? "," + scripted_->pjl.fields() : "") + "," + dot4_engine_->state_fields();
}

// parport0 pjl WORDS...: the printer's PJL responder (see PjlResponder::command)
bool ParportDevice::pjl_command(const std::vector<std::string>& args, CommandReply& reply) {
    std::string out, error;
    if (!scripted_) {
        reply = CommandReply{false, {}, "pjl needs the printer's own reverse source"};
        return true;
    }
    // command() has checked for at least three words, so begin() + 2 is in range. False passes on
    // as an unknown command, while a text in error is a known command that failed.
    if (!scripted_->pjl.command({args.begin() + 2, args.end()}, out, error)) return false;
    if (!error.empty()) {
        reply = CommandReply{false, {}, error};
        return true;
    }
    scripted_->queue(out);
    reply.fields = state_fields();
    return true;
}

// parport0 id nibble|byte|ecp text TEXT... | short TEXT... | none | silent
bool ParportDevice::id_command(const std::vector<std::string>& args, CommandReply& reply) {
    static const std::map<std::string, int> modes = {
        {"nibble", IEEE1284_MODE_NIBBLE}, {"byte", IEEE1284_MODE_BYTE}, {"ecp", IEEE1284_MODE_ECP}};
    auto mode = args.size() >= 4 ? modes.find(args[2]) : modes.end();
    if (mode == modes.end()) {
        reply = CommandReply{false, {}, "usage: id nibble|byte|ecp text|short TEXT | none|silent"};
        return true;
    }
    IdScript id;
    const std::string& kind = args[3];
    if (kind == "none" || kind == "silent") {
        id.kind = kind == "none" ? IdKind::None : IdKind::Silent;
    } else if (kind == "text" || kind == "short") {
        id.kind = kind == "text" ? IdKind::Text : IdKind::Short;
        // The remaining words are joined with single spaces: text A B gives "A B", and text alone
        // gives an empty ID.
        for (size_t i = 4; i < args.size(); ++i)
            id.text += (i > 4 ? " " : "") + args[i];
    } else {
        reply = CommandReply{false, {}, "unknown id kind: " + kind};
        return true;
    }
    // Replaces the entry only after everything was checked. A new nibble ID can also change the
    // IEEE 1284.4 channels, as dot4_channels() looks them up again for ECP data.
    ids_[mode->second] = id;
    reply.fields = state_fields();
    return true;
}

// parport0 state | lines N | power on|off | busy MS [after BYTES] | id ... | reverse HEX | pjl ...
// | dot4 ... (see Dot4Peripheral::command)
bool ParportDevice::command(const std::vector<std::string>& args, CommandReply& reply) {
    long long n = 0, after = 0;
    if (args.size() == 2 && args[1] == "state") {
        reply.fields = state_fields();
        return true;
    }
    if (args.size() == 3 && args[1] == "lines" && parse_number(args[2], &n) && n >= 0 && n < 256) {
        status_ = uint8_t(n);
        reply.fields = state_fields();
        return true;
    }
    if (args.size() == 3 && args[1] == "power" && (args[2] == "on" || args[2] == "off")) {
        powered_ = args[2] == "on";
        if (!powered_) { // the printer's side of an IEEE 1284.4 link is lost
            dot4_engine_->reset();
            dot4_out_.clear();
        }
        server_->log_event(std::string("\"op\":\"power\",\"on\":") + (powered_ ? "true" : "false"));
        update_reading();
        reply.fields = state_fields();
        return true;
    }
    bool busy_now = args.size() == 3;
    bool busy_later =
        args.size() == 5 && args[3] == "after" && parse_number(args[4], &after) && after >= 0;
    if (args.size() >= 3 && args[1] == "busy" && (busy_now || busy_later) &&
        parse_number(args[2], &n) && n >= 0) {
        busy_ms_ = n;
        if (busy_later)
            busy_after_ = after;
        else
            start_busy(n);
        reply.fields = state_fields();
        return true;
    }
    if (args.size() >= 2 && args[1] == "id") return id_command(args, reply);
    if (args.size() >= 3 && args[1] == "pjl") return pjl_command(args, reply);
    if (args.size() >= 3 && args[1] == "dot4") {
        if (!dot4_engine_->command({args.begin() + 2, args.end()})) return false;
        reply.fields = state_fields();
        return true;
    }
    if (args.size() == 3 && args[1] == "reverse") {
        std::string bytes;
        if (!scripted_ || !hex_decode(args[2], &bytes)) {
            reply = CommandReply{false, {}, "reverse needs hex bytes and the scripted source"};
            return true;
        }
        dot4_engine_->printer_sent(bytes); // on an IEEE 1284.4 link: packets of its own
        scripted_->queue(bytes);
        reply.fields = state_fields();
        return true;
    }
    return false;
}
