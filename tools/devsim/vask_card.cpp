#include "vask_card.h"

#include "json.h"
#include "node_server.h"
#include "printing/ports/vask/vask_wire.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>

namespace {

constexpr size_t PIECE = 2048; // bytes per message the card sends the host

// ---- A little BER: enough for the bare PDUs of the SNMP channel ----------------------------

struct Tlv {
    uint8_t tag = 0;
    std::string_view content;
    size_t size = 0; // tag, length and content
};

bool read_tlv(std::string_view in, Tlv* out) {
    if (in.size() < 2) return false;
    size_t at = 2;
    size_t length = uint8_t(in[1]);
    if (length & 0x80) {
        size_t n = length & 0x7F;
        if (n < 1 || n > 2 || in.size() < 2 + n) return false;
        length = 0;
        for (size_t k = 0; k < n; ++k)
            length = (length << 8) | uint8_t(in[2 + k]);
        at += n;
    }
    if (length > in.size() - at) return false;
    out->tag = uint8_t(in[0]);
    out->content = in.substr(at, length);
    out->size = at + length;
    return true;
}

std::string tlv(uint8_t tag, const std::string& content) {
    std::string out(1, char(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out += char(n);
    } else if (n < 0x100) {
        out += char(0x81);
        out += char(n);
    } else {
        out += char(0x82);
        out += char(n >> 8);
        out += char(n & 0xFF);
    }
    return out + content;
}

std::string integer(int value) {
    return tlv(0x02, std::string(1, char(value)));
}

std::vector<uint32_t> subids(std::string_view oid) {
    std::vector<uint32_t> out;
    uint32_t value = 0;
    for (char c : oid) {
        value = (value << 7) | (uint8_t(c) & 0x7F);
        if (!(uint8_t(c) & 0x80)) {
            out.push_back(value);
            value = 0;
        }
    }
    return out;
}

std::string bytes_of(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += char(b);
    return out;
}

const std::string DEVICE_ID_OID =
    bytes_of({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xF0, 0x69, 0x03, 0x02, 0x01, 0x01});
const std::string DEVICE_STATUS_OID =
    bytes_of({0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x02, 0x01, 0x05, 0x01});
const std::string PRINTER_STATUS_OID =
    bytes_of({0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x05, 0x01, 0x01, 0x01});
const std::string ERROR_STATE_OID =
    bytes_of({0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x05, 0x01, 0x02, 0x01});

std::string hex_of(const std::string& bytes) {
    std::string out;
    char h[4];
    for (char c : bytes) {
        snprintf(h, sizeof h, "%02x", uint8_t(c));
        out += h;
    }
    return out;
}

bool parse_hex(const std::string& text, std::string* out) {
    if (text.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        if (sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
        *out += char(v);
    }
    return true;
}

} // namespace

VaskPrinter::VaskPrinter(const std::string& root)
    : capture_path_(root + "/sim/dot4_vask_print.out") {
    std::ofstream(capture_path_, std::ios::binary | std::ios::trunc);
}

void VaskPrinter::print(std::string_view bytes) {
    std::ofstream out(capture_path_, std::ios::binary | std::ios::app);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    printed_ += bytes.size();
}

std::string VaskPrinter::snmp_answer(const std::string& request) const {
    const_cast<VaskPrinter*>(this)->snmp_requests_ += 1;
    if (silent) return {};
    Tlv pdu, id, status, index, list, varbind, name;
    if (!read_tlv(request, &pdu) || (pdu.tag != 0xA0 && pdu.tag != 0xA1 && pdu.tag != 0xA3))
        return {};
    std::string_view c = pdu.content;
    if (!read_tlv(c, &id) || !read_tlv(c.substr(id.size), &status)) return {};
    c = c.substr(id.size + status.size);
    if (!read_tlv(c, &index) || !read_tlv(c.substr(index.size), &list)) return {};
    if (!read_tlv(list.content, &varbind) || !read_tlv(varbind.content, &name) || name.tag != 6)
        return {};
    bool errors = error_state[0] || error_state[1];
    std::map<std::vector<uint32_t>, std::pair<std::string, std::string>> mib = {
        {subids(DEVICE_ID_OID), {DEVICE_ID_OID, tlv(0x04, device_id)}},
        {subids(DEVICE_STATUS_OID), {DEVICE_STATUS_OID, integer(errors ? 3 : 2)}},
        {subids(PRINTER_STATUS_OID), {PRINTER_STATUS_OID, integer(errors ? 1 : 3)}},
        {subids(ERROR_STATE_OID),
         {ERROR_STATE_OID, tlv(0x04, std::string(reinterpret_cast<const char*>(error_state), 2))}},
    };
    std::string wanted(name.content);
    int error = 0;
    std::string found_name = wanted;
    std::string value = tlv(0x05, "");
    auto row = mib.end();
    if (pdu.tag == 0xA0) row = mib.find(subids(wanted));
    if (pdu.tag == 0xA1) row = mib.upper_bound(subids(wanted));
    if (pdu.tag == 0xA3 || row == mib.end()) {
        error = 2; // noSuchName: nothing here is writable
    } else {
        found_name = row->second.first;
        value = row->second.second;
    }
    std::string bind = tlv(0x30, tlv(0x30, tlv(0x06, found_name) + value));
    std::string body = std::string(pdu.content.substr(0, id.size)) + integer(error) +
                       integer(error ? 1 : 0) + bind;
    return tlv(0xA2, body);
}

std::string VaskPrinter::http_answer(const std::string& request) const {
    size_t start = request.find(' ');
    size_t end = start == std::string::npos ? start : request.find_first_of(" \r\n", start + 1);
    std::string path = end == std::string::npos ? "/" : request.substr(start + 1, end - start - 1);
    std::string shown;
    for (char c : path)
        if (isalnum(uint8_t(c)) || strchr("/._-", c)) shown += c;
    std::string body = "<html><head><title>VK-500 Sim</title></head><body><h1>VK-500 Sim</h1>"
                       "<p>Printer page " +
                       shown + "</p></body></html>\n";
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string VaskPrinter::state_fields() const {
    std::string limits;
    for (const auto& [name, value] : queue_limits)
        limits += (limits.empty() ? "" : ",") + json_string(name) + ":" + std::to_string(value);
    return "\"printed\":" + std::to_string(printed_) +
           ",\"snmp_requests\":" + std::to_string(snmp_requests_) +
           ",\"error_state\":" + std::to_string(error_state[0] << 8 | error_state[1]) +
           ",\"silent\":" + (silent ? "true" : "false") + ",\"queue_limits\":{" + limits + "}";
}

VaskChannelDevice::VaskChannelDevice(std::string channel, std::shared_ptr<VaskPrinter> printer)
    : channel_(std::move(channel)), printer_(std::move(printer)) {}

std::vector<std::unique_ptr<Device>> VaskChannelDevice::card(const std::string& root) {
    auto printer = std::make_shared<VaskPrinter>(root);
    std::vector<std::unique_ptr<Device>> devices;
    for (const char* channel :
         {"control", "print", "http", "snmp-h2p", "snmp-p2h", "trap-p2h", "stream"})
        devices.push_back(std::make_unique<VaskChannelDevice>(channel, printer));
    return devices;
}

std::string VaskChannelDevice::request_name(uint64_t request) const {
    switch (request) {
    case VASK_SET_CCH2P_QLIMIT:
        return "CCH2P_QLIMIT";
    case VASK_SET_CCP2H_QLIMIT:
        return "CCP2H_QLIMIT";
    case VASK_SET_DCH2P_QLIMIT:
        return "DCH2P_QLIMIT";
    default:
        return "";
    }
}

IoctlResult VaskChannelDevice::ioctl(Session&, const IoctlCall& call) {
    std::string name = request_name(call.request);
    bool fits = (call.request == VASK_SET_DCH2P_QLIMIT) == (channel_ == "print") &&
                (channel_ == "print" || channel_ == "stream");
    if (name.empty() || !fits) return ioctl_fail(ENOTTY);
    if (call.value_form || call.in.size() != sizeof(int)) return ioctl_fail(EINVAL);
    int value = 0;
    memcpy(&value, call.in.data(), sizeof value);
    printer_->queue_limits[name] = value;
    return {};
}

void VaskChannelDevice::data(Session& s, std::string_view bytes) {
    std::string reply;
    if (channel_ == "print") {
        printer_->print(bytes);
    } else if (channel_ == "snmp-h2p") {
        reply = printer_->snmp_answer(std::string(bytes));
    } else if (channel_ == "http") {
        std::string& got = requests_[s.id];
        got.append(bytes);
        if (got.find("\r\n\r\n") == std::string::npos) return;
        reply = printer_->http_answer(got);
        got.clear();
    } else if (channel_ == "stream") {
        reply = std::string(bytes);
    }
    for (size_t at = 0; at < reply.size(); at += PIECE) {
        std::string piece = reply.substr(at, PIECE);
        send(s.data, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

void VaskChannelDevice::session_closed(Session& s) {
    requests_.erase(s.id);
}

// dot4/vask/control state | id TEXT... | error B0 [B1] | silent on|off
// dot4/vask/trap-p2h send HEX
bool VaskChannelDevice::command(const std::vector<std::string>& args, CommandReply& reply) {
    if (args.size() < 2) return false;
    if (channel_ == "trap-p2h" && args[1] == "send" && args.size() == 3) {
        std::string bytes;
        if (!parse_hex(args[2], &bytes)) {
            reply.ok = false;
            reply.error = "usage: send HEX";
            return true;
        }
        int delivered = server_->send_to_all(bytes);
        server_->log_event(
            "\"op\":\"event\",\"event\":\"trap\",\"hex\":" + json_string(hex_of(bytes)) +
            ",\"delivered\":" + std::to_string(delivered));
        reply.fields = "\"delivered\":" + std::to_string(delivered);
        return true;
    }
    if (channel_ != "control") return false;
    if (args[1] == "id" && args.size() >= 3) {
        std::string id;
        for (size_t k = 2; k < args.size(); ++k)
            id += (k > 2 ? " " : "") + args[k];
        printer_->device_id = id;
    } else if (args[1] == "error" && (args.size() == 3 || args.size() == 4)) {
        printer_->error_state[0] = uint8_t(strtoul(args[2].c_str(), nullptr, 0));
        printer_->error_state[1] =
            args.size() == 4 ? uint8_t(strtoul(args[3].c_str(), nullptr, 0)) : 0;
    } else if (args[1] == "silent" && args.size() == 3) {
        printer_->silent = args[2] == "on";
    } else if (args[1] != "state" || args.size() != 2) {
        return false;
    }
    reply.fields = printer_->state_fields();
    return true;
}
