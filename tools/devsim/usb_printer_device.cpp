/*
 * Simulates a USB printer seen through usbfs: hosts submit transfers, and the device finishes them
 * when its settings allow. Bulk-out data goes from submit to print, either at once or by way of
 * out_queue, which drain_rate empties under the rate and hold limits. Print offers the bytes to
 * the protocol handlers and then to the capture file; their answers go through send_back into
 * bulk_in_, from which feed_reads fills waiting reads. Finished transfers pass through complete,
 * which sends them on the open's data connection. The opens share the printed count, the byte
 * credit and the bulk-in buffer.
 */
#include "usb_printer_device.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "json.h"
#include "node_server.h"
#include "usb_bulk_source.h"
#include "platform/devio_wire.h"
#include "platform/usbfs_wire.h"

namespace {

constexpr uint8_t EP_OUT = 0x01;
// The 0x80 bit marks the direction towards the host; the code tests it to tell reads from writes.
constexpr uint8_t EP_IN = 0x82;
constexpr int USB_SPEED_HIGH_VALUE = 3;
// How often credit is added while a rate is set: at 1000000 bytes per second, one tick is worth
// 5000 bytes.
constexpr int TIMER_PERIOD_MS = 5;
// The first bytes of a held bulk-out transfer in its log entry (an IEEE 1284.4 header and more).
constexpr size_t HELD_HEAD_BYTES = 16;

int64_t now_ns() {
    // Monotonic, so that setting the wall clock cannot add or remove credit.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool take_u32(std::string_view in, uint32_t* v, size_t count = 1) {
    // The size must match exactly, and v must have room for count values.
    if (in.size() != sizeof *v * count) return false;
    memcpy(v, in.data(), in.size());
    return true;
}

std::string bytes_of(const void* p, size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

bool parse_number(const std::string& text, unsigned long long* v) {
    // strtoull would turn an empty text into 0 without complaint.
    if (text.empty()) return false;
    char* end = nullptr;
    *v = strtoull(text.c_str(), &end, 0);
    // The whole text must be a number. Base 0 takes 0x10 as hex and a leading 0 as octal, so "010"
    // is 8. *v is overwritten even when the result is false.
    return !*end;
}

} // namespace

// node_ has to read next_devnum before devnum_ takes and advances it, so that name and number
// agree.
UsbPrinterDevice::UsbPrinterDevice(UsbBus& bus, std::vector<uint32_t>& ports, int port,
                                   const std::string& root)
    : bus_(bus), ports_(ports), port_(size_t(port)),
      node_(usb_node_name(bus.number, int(bus.next_devnum))), devnum_(bus.next_devnum++) {
    // Slashes become underscores to give a plain file name: bus/usb/001/005 is captured in
    // bus_usb_001_005.out.
    std::string file = node_;
    for (char& c : file)
        if (c == '/') c = '_';
    capture_path_ = root + "/sim/" + file + ".out";
    capture_fd_ = open(capture_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // From here on the hub that shares this port table reports the device.
    ports_[port_] = devnum_;
    // The engine's three outlets: answers for the host, data to be captured, and log events. The
    // lambdas hold this, so the object must stay where it is.
    dot4_engine_ = std::make_unique<Dot4Peripheral>(
        [this](const std::string& b) { send_back(b); },
        [this](const std::string& b) { capture(b); },
        [this](const std::string& fields) { server_->log_event(fields); });
}

UsbPrinterDevice::~UsbPrinterDevice() {
    if (timer_fd_ >= 0) {
        // The poller must let go of the descriptor before it is closed, or it would keep watching
        // a number that may be reused.
        if (server_) server_->poller().remove(timer_fd_);
        close(timer_fd_);
    }
    if (capture_fd_ >= 0) close(capture_fd_);
}

std::string UsbPrinterDevice::request_name(uint64_t request) const {
    switch (request) {
    case USBDEVFS_CONTROL:
        return "USBDEVFS_CONTROL";
    case USBDEVFS_SETINTERFACE:
        return "USBDEVFS_SETINTERFACE";
    case USBDEVFS_SETCONFIGURATION:
        return "USBDEVFS_SETCONFIGURATION";
    case USBDEVFS_SUBMITURB:
        return "USBDEVFS_SUBMITURB";
    case USBDEVFS_DISCARDURB:
        return "USBDEVFS_DISCARDURB";
    case USBDEVFS_REAPURBNDELAY:
        return "USBDEVFS_REAPURBNDELAY";
    case USBDEVFS_CLAIMINTERFACE:
        return "USBDEVFS_CLAIMINTERFACE";
    case USBDEVFS_RELEASEINTERFACE:
        return "USBDEVFS_RELEASEINTERFACE";
    case USBDEVFS_CONNECTINFO:
        return "USBDEVFS_CONNECTINFO";
    case USBDEVFS_IOCTL:
        return "USBDEVFS_IOCTL";
    case USBDEVFS_RESET:
        return "USBDEVFS_RESET";
    case USBDEVFS_CLEAR_HALT:
        return "USBDEVFS_CLEAR_HALT";
    case USBDEVFS_GET_SPEED:
        return "USBDEVFS_GET_SPEED";
    default:
        return "";
    }
}

// Built anew for each call, so a changed vendor, product or 1284.4 offer shows at the next read.
std::string UsbPrinterDevice::descriptors() const {
    std::string d = {18, 1, 0, 2, 0, 0, 0, 64};
    usb_put16(d, vendor_id_);
    usb_put16(d, product_id_);
    usb_put16(d, 0x0100);
    d += {1, 2, 3, 1};
    // The two zeros after the type are the total length, filled in at the end.
    std::string c = {9, 2, 0, 0, 1, 1, 0, char(0xC0), 1};
    c += {9, 4, 0, 0, 2, 7, 1, 2, 0}; // printer class, bidirectional
    // The size bytes 0, 2 are little-endian for 512-byte packets.
    c += {7, 5, char(EP_OUT), 2, 0, 2, 0};
    c += {7, 5, char(EP_IN), 2, 0, 2, 0};
    // The SETINTERFACE case tests the same condition, so a setting is accepted only while it is
    // listed here.
    if (offers_dot4_setting()) {
        c += {9, 4, 0, 1, 2, 7, 1, 3, 0}; // alternate setting 1: IEEE 1284.4
        c += {7, 5, char(EP_OUT), 2, 0, 2, 0};
        c += {7, 5, char(EP_IN), 2, 0, 2, 0};
    }
    // The total is 9 + 9 + 7 + 7 = 32, or 55 with the second setting's 23 bytes. Both fit the low
    // byte, so the high byte stays 0.
    c[2] = char(c.size());
    return d + c;
}

IoctlResult UsbPrinterDevice::read_all(Session& s, size_t) {
    Open& o = open_of(s);
    if (!present(o)) return ioctl_fail(ENODEV);
    return IoctlResult{0, 0, descriptors()};
}

// Creates the record for an open on first use; later calls with the same session id find it again.
UsbPrinterDevice::Open& UsbPrinterDevice::open_of(Session& s) {
    auto [it, added] = opens_.try_emplace(s.id);
    if (added) {
        it->second.data_fd = s.data;
        // unplug raises generation_, which keeps opens made before it apart from those made after
        // a replug.
        it->second.generation = generation_;
        // Room for every transfer a host may have in flight, finished at once.
        int room = 4 << 20;
        // The forced variant may exceed the system's limit but needs privilege; without it the
        // plain option gets as much as the limit permits.
        if (setsockopt(s.data, SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) < 0)
            setsockopt(s.data, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    }
    return it->second;
}

void UsbPrinterDevice::session_closed(Session& s) {
    // Transfers still queued for this open vanish unprinted, together with finished ones not yet
    // sent.
    opens_.erase(s.id);
    // The timer is stopped and started again only if another open still has transfers queued. The
    // restart sets the credit back to zero.
    arm_timer(false);
    for (auto& [id, o] : opens_)
        if (!o.out_queue.empty()) arm_timer(true);
}

// args is ready-made JSON that brings its own leading comma, or is empty.
void UsbPrinterDevice::log_call(Session& s, const std::string& req, const std::string& args,
                                const IoctlResult& r) {
    server_->log_event(
        "\"op\":\"ioctl\",\"session\":" + std::to_string(s.id) + ",\"req\":" + json_string(req) +
        args + ",\"result\":" + std::to_string(r.result) + ",\"errno\":" + std::to_string(r.error));
}

IoctlResult UsbPrinterDevice::ioctl(Session& s, const IoctlCall& call) {
    if (!call.marshalled) return ioctl_fail(ENOTTY);
    Open& o = open_of(s);
    // A device that is gone hands back what had finished and fails everything else.
    push_completed(o);
    // Finished transfers travel on their own: a reap finds nothing more here.
    if (call.request == USBDEVFS_REAPURBNDELAY) return ioctl_fail(present(o) ? EAGAIN : ENODEV);
    if (!present(o)) return ioctl_fail(ENODEV);
    uint32_t v[2] = {};
    IoctlResult r;
    std::string req = request_name(call.request);
    switch (call.request) {
    case USBDEVFS_CONNECTINFO: {
        usbwire::ConnectInfo info{devnum_, 0};
        // This query and the speed query are answered without a log entry.
        return IoctlResult{0, 0, bytes_of(&info, sizeof info)};
    }
    case USBDEVFS_GET_SPEED:
        // The speed is the ioctl's return value itself; no data comes back.
        return IoctlResult{USB_SPEED_HIGH_VALUE, 0, {}};
    case USBDEVFS_CONTROL:
        return control(s, o, call.in);
    case USBDEVFS_SUBMITURB: {
        r = submit(o, call.in);
        usbwire::Submit rq{};
        // A request too short to parse leaves rq zeroed, so the endpoint test below fails and
        // nothing is logged.
        if (call.in.size() >= sizeof rq) memcpy(&rq, call.in.data(), sizeof rq);
        if (rq.endpoint & 0x80) // the sizes of bulk-in requests show in the log
            log_call(s, req,
                     ",\"endpoint\":" + std::to_string(rq.endpoint) +
                         ",\"length\":" + std::to_string(rq.length),
                     r);
        return r;
    }
    case USBDEVFS_DISCARDURB:
        return discard(s, o, call.in);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
        if (!take_u32(call.in, v)) return ioctl_fail(EINVAL);
        // The descriptors list a single interface, number 0.
        r = v[0] == 0 ? IoctlResult{} : ioctl_fail(ENOENT);
        log_call(s, req, ",\"interface\":" + std::to_string(v[0]), r);
        return r;
    case USBDEVFS_SETCONFIGURATION:
        if (!take_u32(call.in, v)) return ioctl_fail(EINVAL);
        // 1 is the configuration value given in the descriptors.
        r = v[0] == 1 ? IoctlResult{} : ioctl_fail(EINVAL);
        log_call(s, req, ",\"configuration\":" + std::to_string(v[0]), r);
        return r;
    case USBDEVFS_SETINTERFACE:
        if (!take_u32(call.in, v, 2)) return ioctl_fail(EINVAL);
        // v[0] is the interface and v[1] the alternate setting.
        r = (v[0] == 0 && (v[1] == 0 || (v[1] == 1 && offers_dot4_setting()))) ? IoctlResult{}
                                                                               : ioctl_fail(EINVAL);
        if (r.result == 0) {
            // Behind a cable the printer speaks IEEE 1284.4 through the cable's one setting.
            dot4_link_ = v[1] == 1 || (dot4_ && is_cable());
            // Each successful selection starts the engine afresh, even when the setting does not
            // change.
            dot4_engine_->reset();
        }
        log_call(s, req,
                 ",\"interface\":" + std::to_string(v[0]) + ",\"alt\":" + std::to_string(v[1]), r);
        return r;
    case USBDEVFS_CLEAR_HALT:
        if (!take_u32(call.in, v)) return ioctl_fail(EINVAL);
        // No halt is modelled, so clearing one succeeds for any endpoint and changes nothing.
        log_call(s, req, ",\"endpoint\":" + std::to_string(v[0]), r);
        return r;
    case USBDEVFS_RESET:
        // A host must select the setting again after a reset before its data reaches the 1284.4
        // engine.
        dot4_link_ = false;
        dot4_engine_->reset();
        log_call(s, req, "", r);
        return r;
    default:
        return ioctl_fail(ENOTTY);
    }
}

IoctlResult UsbPrinterDevice::control(Session& s, Open&, std::string_view in) {
    usbwire::Control c{};
    // Only the fixed part is needed; bytes beyond it are ignored.
    if (in.size() < sizeof c) return ioctl_fail(EINVAL);
    memcpy(&c, in.data(), sizeof c);
    IoctlResult r;
    std::string name = "CONTROL";
    if (c.request_type == 0x80 && c.request == 6) {
        name = "GET_DESCRIPTOR";
        // The high byte is the descriptor type and the low byte its index: 0x0302 asks for string
        // 2. The first 18 bytes of descriptors() answer type 1 and the rest type 2, while string 0
        // lists the language 0x0409.
        int type = c.value >> 8, index = c.value & 0xFF;
        if (type == 1)
            r.out = descriptors().substr(0, 18);
        else if (type == 2 && index == 0)
            r.out = descriptors().substr(18);
        else if (type == 3 && index == 0)
            r.out = std::string{4, 3, 0x09, 0x04};
        else if (type == 3 && index > 0 && size_t(index) < strings_.size())
            r.out = usb_string_descriptor(strings_[index]);
        else
            r = ioctl_fail(EPIPE); // the device stalls (also for the OS string 0xEE)
    } else if (c.request_type == 0xA1 && c.request == 0) {
        name = "GET_DEVICE_ID";
        size_t len = device_id_.size() + 2;
        // The length prefix is high byte first and counts itself: a 70-character ID starts with 00
        // 48 (72). A raw ID replaces the whole answer, prefix included, so the length it claims
        // need not be right.
        r.out = raw_id_set_ ? raw_id_ : std::string{char(len >> 8), char(len & 0xFF)} + device_id_;
    } else if (c.request_type == 0xA1 && c.request == 1) {
        name = "GET_PORT_STATUS";
        r.out = std::string(1, char(status_));
    } else if (c.request_type == 0x21 && c.request == 2) {
        name = "SOFT_RESET";
    } else if (c.request_type == 0x40 && c.request == 4) {
        name = "VENDOR_COMMAND";
        // `vendorfail on` makes this request and the vendor query stall.
        if (vendor_fail_) r = ioctl_fail(EPIPE);
    } else if (c.request_type == 0xC1 && c.request == 3 && is_cable()) {
        name = "CABLE_STATUS";
        r.out = bytes_of(cable_status_, sizeof cable_status_);
    } else if (c.request_type == 0xC1 && c.request == 4 && is_cable()) {
        name = "CABLE_MODE";
        r.out = std::string(4, '\0');
    } else if (c.request_type == 0xC1 && c.request == 0) {
        name = "VENDOR_QUERY";
        if (vendor_fail_)
            r = ioctl_fail(EPIPE);
        else
            r.out = std::string(1, '\0');
    } else {
        r = ioctl_fail(EPIPE);
    }
    if (r.result >= 0) {
        // The device never sends more than was asked for, so a host can read just the first 9
        // bytes of the configuration to learn its total length. The result is the number of bytes
        // delivered.
        if (r.out.size() > c.length) r.out.resize(c.length);
        r.result = int(r.out.size());
    }
    server_->log_event(
        "\"op\":\"control\",\"session\":" + std::to_string(s.id) + ",\"req\":" + json_string(name) +
        ",\"request_type\":" + std::to_string(c.request_type) +
        ",\"request\":" + std::to_string(c.request) + ",\"value\":" + std::to_string(c.value) +
        ",\"index\":" + std::to_string(c.index) + ",\"length\":" + std::to_string(c.length) +
        ",\"result\":" + std::to_string(r.result) + ",\"errno\":" + std::to_string(r.error));
    return r;
}

// Success only means that the transfer was accepted; how it ended reaches the host through
// complete.
IoctlResult UsbPrinterDevice::submit(Open& o, std::string_view in) {
    usbwire::Submit rq{};
    if (in.size() < sizeof rq) return ioctl_fail(EINVAL);
    memcpy(&rq, in.data(), sizeof rq);
    std::string_view payload = in.substr(sizeof rq);
    if (rq.type != USBDEVFS_URB_TYPE_BULK) return ioctl_fail(EINVAL);
    Urb urb{rq.id, rq.endpoint, rq.length, {}, 0};
    if (rq.endpoint == EP_OUT) {
        // A bulk-out request carries its data behind the fixed part, and the two sizes must agree.
        if (payload.size() != rq.length) return ioctl_fail(EINVAL);
        urb.data.assign(payload);
        // Counts accepted bytes, including those of transfers that later fail or are discarded.
        submitted_ += rq.length;
        // One shot: `fault eproto` sets this when no transfer was queued, and the next bulk-out
        // uses it up.
        if (protocol_error_) {
            // The transfer fails on the wire: nothing is printed.
            protocol_error_ = false;
            urb.status = -EPROTO;
            urb.data.clear();
            complete(o, std::move(urb));
        } else if (rate_ == 0 && o.out_queue.empty() && may_finish(urb)) {
            // Reached only with no transfer queued ahead on this open; otherwise its bytes would
            // be printed before older ones.
            print(urb.data);
            complete(o, std::move(urb));
        } else {
            // A transfer the hold stalls is logged with its first bytes: a test sees what
            // the printer has been given and not taken.
            if (!may_finish(urb))
                server_->log_event("\"op\":\"held\",\"endpoint\":" + std::to_string(rq.endpoint) +
                                   ",\"length\":" + std::to_string(rq.length) +
                                   ",\"head\":" + json_hex(urb.data.substr(0, HELD_HEAD_BYTES)));
            o.out_queue.push_back(std::move(urb));
            // If the transfer waits only because of the hold, the next tick finds nothing to do
            // and stops the timer again.
            arm_timer(true);
        }
        return {};
    }
    if (rq.endpoint == EP_IN) {
        // Waits here until the printer has something to say; bytes already buffered finish it at
        // once.
        o.in_waiting.push_back(std::move(urb));
        feed_reads(o);
        return {};
    }
    return ioctl_fail(ENOENT);
}

// A posted submit that was refused is reaped with the error as its status: its caller did
// not wait for the answer. On a device that is gone it is dropped like every other transfer
// (the reap fails with ENODEV). Whatever else was posted had no result to report.
void UsbPrinterDevice::posted_failed(Session& s, const IoctlCall& call, const IoctlResult& r) {
    usbwire::Submit rq{};
    if (call.request != USBDEVFS_SUBMITURB || call.in.size() < sizeof rq) return;
    Open& o = open_of(s);
    if (!present(o)) return;
    memcpy(&rq, call.in.data(), sizeof rq);
    // The refused submit kept no record, so one is rebuilt from the request. The status must not
    // be 0, which would read as success, hence EIO when no error was given.
    complete(o, Urb{rq.id, rq.endpoint, rq.length, {}, -(r.error ? r.error : EIO)});
}

// A finished transfer goes to its opener at once: one message on the data connection, the
// Reaped record and a bulk-in transfer's bytes, so the host reaps it without asking (the
// kernel's reap never waits on the device either). One the connection cannot take now waits
// in `completed` and goes first at the next chance.
void UsbPrinterDevice::complete(Open& o, Urb urb) {
    o.completed.push_back(std::move(urb));
    push_completed(o);
}

void UsbPrinterDevice::push_completed(Open& o) {
    while (!o.completed.empty() && o.data_fd >= 0) {
        const Urb& urb = o.completed.front();
        bool in = urb.endpoint & 0x80;
        usbwire::Reaped done{urb.id, urb.status, 0};
        // A read reports the bytes it got. A write reports its full length when it succeeded and 0
        // otherwise.
        done.actual_length = in ? uint32_t(urb.data.size()) : urb.status == 0 ? urb.length : 0;
        std::string msg(reinterpret_cast<const char*>(&done), sizeof done);
        if (in) msg += urb.data;
        // When the connection is full the transfer stays at the front, so the order holds; later
        // calls to ioctl, complete or drain_rate try again. MSG_NOSIGNAL turns a closed peer into
        // an error instead of SIGPIPE.
        if (send(o.data_fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return;
        o.completed.pop_front();
    }
}

// Only a transfer still in progress can be discarded; it is then reaped with -ENOENT.
IoctlResult UsbPrinterDevice::discard(Session& s, Open& o, std::string_view in) {
    uint64_t id = 0;
    if (in.size() != sizeof id) return ioctl_fail(EINVAL);
    memcpy(&id, in.data(), sizeof id);
    // Stands unless the id is found below: a transfer already finished is in neither queue and
    // gives EINVAL.
    IoctlResult r = ioctl_fail(EINVAL);
    for (auto* queue : {&o.out_queue, &o.in_waiting})
        for (auto it = queue->begin(); it != queue->end(); ++it)
            if (it->id == id) {
                // Moved out first, because erase destroys the element and invalidates the
                // iterator.
                Urb urb = std::move(*it);
                queue->erase(it);
                urb.status = -ENOENT;
                urb.data.clear();
                complete(o, std::move(urb));
                discarded_ += 1;
                r = IoctlResult{};
                // Runs after the discarded transfer is completed, so the host sees the
                // cancellation first and then the transfer that was printed meanwhile.
                if (discard_race_) finish_front(o);
                // Leaves both loops; the iterator may not be advanced after the erase.
                goto done;
            }
done:
    log_call(s, "USBDEVFS_DISCARDURB", "", r);
    return r;
}

// The printer took data while a transfer was discarded: its oldest bulk-out transfer in
// progress finishes now, printed, whatever the rate or hold.
void UsbPrinterDevice::finish_front(Open& o) {
    if (o.out_queue.empty() || !present(o)) return;
    Urb urb = std::move(o.out_queue.front());
    o.out_queue.pop_front();
    // This raises printed_, so it also uses up room under a hold.
    print(urb.data);
    urb.data.clear();
    complete(o, std::move(urb));
}

// Offers the bytes to one handler after another: the 1284.4 engine while its link is up, then the
// status responder, then PJL. The first two can consume them; PJL only reads along, and its data
// is still captured.
void UsbPrinterDevice::print(const std::string& bytes) {
    // Counts all bytes taken, protocol packets included, since may_finish measures the hold
    // against this number.
    printed_ += bytes.size();
    if (dot4_link_ && dot4_engine_->bulk_out(bytes)) return; // the session's engine took them
    std::string status;
    if (epson_.take(bytes, status)) {
        send_back(status); // a status request is answered, not printed
        return;
    }
    if (pjl_.enabled()) send_back(pjl_.take(bytes));
    capture(bytes);
}

void UsbPrinterDevice::capture(const std::string& bytes) {
    // With capture off the file stops growing while printed_ goes on counting.
    if (!capturing_) return;
    size_t off = 0;
    while (capture_fd_ >= 0 && off < bytes.size()) {
        // A short write continues from off; an error gives up on the rest of this data.
        ssize_t n = write(capture_fd_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
}

void UsbPrinterDevice::send_back(const std::string& bytes) {
    if (bytes.empty()) return;
    // Kept until a read asks for it. The buffer is shared, so bytes delivered to one open are gone
    // for the others.
    bulk_in_ += bytes;
    for (auto& [id, o] : opens_)
        if (present(o)) feed_reads(o);
}

void UsbPrinterDevice::feed_reads(Open& o) {
    while (!bulk_in_.empty() && !o.in_waiting.empty()) {
        Urb urb = std::move(o.in_waiting.front());
        o.in_waiting.pop_front();
        // A read finishes with whatever is there, even if shorter than asked: with 100 bytes
        // buffered, two 64-byte reads get 64 and 36.
        size_t n = std::min<size_t>(urb.length, bulk_in_.size());
        urb.data = bulk_in_.substr(0, n);
        bulk_in_.erase(0, n);
        complete(o, std::move(urb));
    }
}

// The rate limit: bulk-out transfers finish as the byte credit allows.
void UsbPrinterDevice::drain_rate() {
    uint64_t expirations;
    // Reading clears the expiry, without which the poller would report the timer ready again at
    // once. Direct calls from the rate and hold commands may find nothing to read, which is
    // harmless on a non-blocking descriptor.
    if (timer_fd_ >= 0) (void)!read(timer_fd_, &expirations, sizeof expirations);
    int64_t now = now_ns();
    // With no rate set the credit is made larger than any transfer. Otherwise it grows with
    // elapsed time: 5 ms at 1000000 bytes per second add 5000.
    if (rate_ == 0)
        credit_ = 1e18;
    else
        credit_ += double(now - last_tick_ns_) * double(rate_) / 1e9;
    last_tick_ns_ = now;
    bool waiting = false; // a transfer that only waits for credit (a held one does not tick)
    for (auto& [id, o] : opens_) {
        // A transfer finishes whole or not at all, and only the front one is considered, which
        // keeps each open's data in order. The credit is common to all opens.
        while (!o.out_queue.empty() && present(o) && credit_ >= o.out_queue.front().length &&
               may_finish(o.out_queue.front())) {
            Urb urb = std::move(o.out_queue.front());
            o.out_queue.pop_front();
            credit_ -= urb.length;
            print(urb.data);
            urb.data.clear();
            complete(o, std::move(urb));
        }
        // Also retries finished transfers that the connection could not take earlier.
        push_completed(o);
        waiting = waiting || (!o.out_queue.empty() && may_finish(o.out_queue.front()));
    }
    // Limits the burst after a quiet spell to a twentieth of a second's bytes, but at least 65536:
    // a rate of 2000000 allows 100000, a rate of 100000 the minimum.
    double cap = std::max<double>(double(rate_) / 20, 65536);
    if (credit_ > cap) credit_ = cap;
    // Held transfers gain nothing from ticks; `hold off` arms the timer again.
    if (!waiting) arm_timer(false);
}

// The hold: a transfer finishes only while the printed count stays within the limit.
bool UsbPrinterDevice::may_finish(const Urb& urb) const {
    // UINT64_MAX stands for no hold. With 500 bytes printed and `hold 1000` the limit is 1500: a
    // 600-byte transfer finishes at 1100, and a second one would reach 1700, so it waits.
    return hold_limit_ == UINT64_MAX || printed_ + urb.length <= hold_limit_;
}

// The oldest transfer still in progress fails on the wire, unprinted; false when none is.
bool UsbPrinterDevice::fail_queued_transfer() {
    for (auto& [id, o] : opens_) {
        if (o.out_queue.empty() || !present(o)) continue;
        Urb urb = std::move(o.out_queue.front());
        o.out_queue.pop_front();
        // The bytes never reach print, so the printed count and the room under a hold stay as they
        // were.
        urb.status = -EPROTO;
        urb.data.clear();
        complete(o, std::move(urb));
        return true;
    }
    return false;
}

void UsbPrinterDevice::arm_timer(bool on) {
    // Arming a running timer must do nothing, since a restart would throw away the credit gathered
    // so far.
    if (on == timer_on_) return;
    if (timer_fd_ < 0) {
        timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer_fd_ < 0) return;
        // Created on first need and registered once; after that it is only started and stopped
        // until the destructor removes it.
        server_->poller().add(timer_fd_, [this](short) { drain_rate(); });
    }
    itimerspec spec{};
    if (on) {
        spec.it_interval.tv_nsec = TIMER_PERIOD_MS * 1000000L;
        spec.it_value = spec.it_interval;
        // Credit counts from the moment of arming, so time spent idle earns nothing.
        last_tick_ns_ = now_ns();
        credit_ = 0;
    }
    // A zeroed spec stops the timer.
    timerfd_settime(timer_fd_, 0, &spec, nullptr);
    timer_on_ = on;
}

// Unplugged: every open fails with ENODEV from now on, the kernel drops the transfers still
// in progress (those that had finished are still reaped, as the kernel keeps them), the
// descriptor reports a hang-up, and the device file disappears.
void UsbPrinterDevice::unplug() {
    if (!plugged_) return;
    plugged_ = false;
    // Opens from before keep the old number, even once the device is plugged in again.
    generation_ += 1;
    for (auto& [id, o] : opens_) {
        o.out_queue.clear();
        o.in_waiting.clear();
        // The order matters: transfers in progress are dropped, finished ones get a last chance to
        // be sent, and what the connection still refuses is discarded.
        push_completed(o);
        o.completed.clear();
        // Only the sending side is shut, after the last messages, so the host can still read those
        // before it sees the end.
        if (o.data_fd >= 0) shutdown(o.data_fd, SHUT_WR);
    }
    arm_timer(false);
    ports_[port_] = 0;
    dot4_link_ = false;
    dot4_engine_->reset();
    // Answers meant for the old connection must not turn up after a replug.
    bulk_in_.clear();
    server_->close_listener();
    server_->log_event("\"op\":\"unplug\",\"devnum\":" + std::to_string(devnum_));
}

void UsbPrinterDevice::replug() {
    if (plugged_) return;
    plugged_ = true;
    // The device returns under a new number, while node_ and the capture path keep the first one.
    // Status, IDs, rate, hold and counters also survive.
    devnum_ = bus_.next_devnum++;
    ports_[port_] = devnum_;
    server_->start();
    server_->log_event("\"op\":\"replug\",\"devnum\":" + std::to_string(devnum_));
}

// Counts bulk-out bytes accepted but not finished; waiting reads are left out, as they are in
// transfers_in_progress.
uint64_t UsbPrinterDevice::queued_bytes() const {
    uint64_t n = 0;
    for (const auto& [id, o] : opens_)
        for (const Urb& urb : o.out_queue)
            n += urb.length;
    return n;
}

size_t UsbPrinterDevice::transfers_in_progress() const {
    size_t n = 0;
    for (const auto& [id, o] : opens_)
        n += o.out_queue.size();
    return n;
}

// Builds a fragment without braces. The three helpers at the end are joined by bare commas, so
// each has to return at least one field. "held" says that a hold is set, not that a transfer is
// stuck.
std::string UsbPrinterDevice::state_fields() const {
    return "\"devnum\":" + std::to_string(devnum_) + ",\"vendor\":" + std::to_string(vendor_id_) +
           ",\"product\":" + std::to_string(product_id_) +
           ",\"plugged\":" + (plugged_ ? "true" : "false") +
           ",\"status\":" + std::to_string(status_) + ",\"printed\":" + std::to_string(printed_) +
           ",\"discarded\":" + std::to_string(discarded_) + ",\"rate\":" + std::to_string(rate_) +
           ",\"submitted\":" + std::to_string(submitted_) +
           ",\"queued\":" + std::to_string(queued_bytes()) +
           ",\"in_progress\":" + std::to_string(transfers_in_progress()) +
           ",\"held\":" + (hold_limit_ != UINT64_MAX ? "true" : "false") +
           ",\"capture\":" + json_string(capture_path_) +
           ",\"device_id\":" + json_string(device_id_) + ",\"cable_status\":[" +
           std::to_string(cable_status_[0]) + "," + std::to_string(cable_status_[1]) + "," +
           std::to_string(cable_status_[2]) + "," + std::to_string(cable_status_[3]) + "]," +
           pjl_.fields() + "," + epson_.fields() + "," + dot4_engine_->state_fields();
}

// NAME state | status BYTE | id TEXT... | idraw HEX | reply HEX | replyfile PATH |
// rate BYTES_PER_S | capture on|off | fault eproto | hold N|off | vendor VID PID | dot4 on|off |
// dot4 withhold on|off | dot4 trap HEX | dot4 alert ... | dot4 ask get|next OID |
// vendorfail on|off | cable status B0 B1 B2 B3 | discard race on|off | unplug | replug |
// pjl WORDS... (see PjlResponder::command) | epson WORDS... (see EpsonResponder::command)
bool UsbPrinterDevice::command(const std::vector<std::string>& args, CommandReply& reply) {
    // Returns false for an unknown command or arguments that do not fit. A command that was
    // understood but failed returns true with an error in the reply, and success reports the whole
    // state.
    unsigned long long v = 0;
    const std::string what = args.size() >= 2 ? args[1] : "";
    if (what == "status" && args.size() == 3 && parse_number(args[2], &v) && v <= 0xFF) {
        status_ = uint8_t(v);
    } else if (what == "idraw" && args.size() == 3 && args[2].size() % 2 == 0) {
        raw_id_.clear();
        for (size_t i = 0; i < args[2].size(); i += 2) {
            // Two digits make one byte: "4D46" gives 4D and 46.
            if (!parse_number("0x" + args[2].substr(i, 2), &v)) {
                reply = CommandReply{false, {}, "bad hex"};
                return true;
            }
            raw_id_ += char(v);
        }
        raw_id_set_ = true;
    } else if (what == "id" && args.size() >= 3) {
        // A normal ID ends the use of a raw one.
        raw_id_set_ = false;
        device_id_.clear();
        for (size_t i = 2; i < args.size(); ++i)
            device_id_ += (i > 2 ? " " : "") + args[i];
    } else if (what == "reply" && args.size() == 3 && args[2].size() % 2 == 0) {
        std::string bytes;
        for (size_t i = 0; i < args[2].size(); i += 2) {
            if (!parse_number("0x" + args[2].substr(i, 2), &v)) {
                reply = CommandReply{false, {}, "bad hex"};
                return true;
            }
            bytes += char(v);
        }
        // The engine sees the packets before any read can deliver them to the host. replyfile
        // skips this step.
        if (dot4_link_) dot4_engine_->printer_sent(bytes); // packets of the printer's own
        bulk_in_ += bytes;
        for (auto& [id, o] : opens_)
            if (present(o)) feed_reads(o);
    } else if (what == "replyfile" && args.size() == 3) {
        if (!usb_bulk_in_from_file(args[2], &bulk_in_)) {
            reply = CommandReply{false, {}, "cannot read " + args[2]};
            return true;
        }
        for (auto& [id, o] : opens_)
            if (present(o)) feed_reads(o);
    } else if (what == "rate" && args.size() == 3 && parse_number(args[2], &v)) {
        rate_ = v;
        // Applies the change at once: with rate 0 the queued transfers finish here, unless a hold
        // stops them.
        drain_rate();
    } else if (what == "vendor" && args.size() == 4 && parse_number(args[2], &v) && v <= 0xFFFF) {
        unsigned long long product = 0;
        // Checked before either ID is stored, so a bad product leaves both unchanged.
        if (!parse_number(args[3], &product) || product > 0xFFFF) return false;
        vendor_id_ = uint16_t(v);
        product_id_ = uint16_t(product);
    } else if (what == "cable" && args.size() == 7 && args[2] == "status") {
        // Gathered aside first, so that one bad value leaves the old status whole.
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) {
            if (!parse_number(args[3 + i], &v) || v > 0xFF) return false;
            bytes[i] = uint8_t(v);
        }
        memcpy(cable_status_, bytes, sizeof bytes);
    } else if (what == "dot4" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        // Caught before the general dot4 branch, so these words do not reach the engine. Only the
        // flag changes; an existing link stays as it is until the next SETINTERFACE, reset or
        // unplug.
        dot4_ = args[2] == "on";
    } else if (what == "dot4" && args.size() >= 3) {
        if (!dot4_engine_->command({args.begin() + 2, args.end()})) return false;
    } else if (what == "vendorfail" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        vendor_fail_ = args[2] == "on";
    } else if (what == "capture" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        capturing_ = args[2] == "on";
    } else if (what == "discard" && args.size() == 4 && args[2] == "race" &&
               (args[3] == "on" || args[3] == "off")) {
        discard_race_ = args[3] == "on";
    } else if (what == "fault" && args.size() == 3 && args[2] == "eproto") {
        // Fails a transfer in progress if there is one, and otherwise the next one submitted.
        if (!fail_queued_transfer()) protocol_error_ = true;
    } else if (what == "hold" && args.size() == 3 && args[2] == "off") {
        hold_limit_ = UINT64_MAX;
        // The timer was stopped if only held transfers were left. It must run again before
        // drain_rate, which finishes what it can and stops it when nothing waits.
        for (auto& [id, o] : opens_)
            if (!o.out_queue.empty()) arm_timer(true);
        drain_rate();
    } else if (what == "hold" && args.size() == 3 && parse_number(args[2], &v)) {
        // The limit counts from now: `hold 0` stalls the next transfer that carries data.
        hold_limit_ = printed_ + v;
    } else if (what == "pjl" && args.size() >= 3) {
        std::string out, error;
        // A false result means the words were not understood; a filled error means they were but
        // could not be carried out.
        if (!pjl_.command({args.begin() + 2, args.end()}, out, error)) return false;
        if (!error.empty()) {
            reply = CommandReply{false, {}, error};
            return true;
        }
        send_back(out);
    } else if (what == "epson" && args.size() >= 3) {
        if (!epson_.command({args.begin() + 2, args.end()})) return false;
    } else if (what == "unplug" && args.size() == 2) {
        unplug();
    } else if (what == "replug" && args.size() == 2) {
        replug();
    } else if (what != "state" || args.size() != 2) {
        // `state` is tested last and has no action of its own; it goes straight to the report
        // below.
        return false;
    }
    reply.fields = state_fields();
    return true;
}
