/*
 * Plays an interface card and its printer on seven device nodes that share one TypeBPrinter. A
 * TypeBNode passes the bytes it receives to the printer method for its part; the printer answers
 * through send, which finds the node by part name and broadcasts on it, often on another node than
 * the one that asked. A request frame on "mncmd" is answered in steps: the reply is stored, 0x14
 * announces it, and a 0x15 on "opcmd" collects it. SNMP requests arrive on "mib" and traps leave
 * on "trap". The nodes must be attached by make_nodes before anything can be sent.
 */
#include "typeb_card.h"

#include "json.h"
#include "node_server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr uint64_t SET_CONTROL = 0xC0044509;
constexpr uint64_t GET_CONTROL = 0xC004450A;
constexpr uint64_t GET_STATE = 0xC004450C;
constexpr uint64_t PRINT_SYNC = 0xC0044401;
constexpr size_t PRINT_HEADER = 2; // 0x05 and the protocol byte at each open of the channel

const char* const kInfoBytes = "ESCPL2,SPD0fast,PRG(TB01)";
const char* const kInfoDot4 = "ESCPL2,D4,SPD0fast,PRG(TB01)";
const char* const kDeviceId =
    "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:Sim TypeB;CLS:PRINTER;DES:EPSON Sim TypeB;";
const char* const kReady = "ST:04;ER:00;WR:00,00;IG:0102,0203;";

const char* const kPrintRequest = "1.3.6.1.4.1.1248.1.3.2.1.2.1.0";
const char* const kPrintGrant = "1.3.6.1.4.1.1248.1.3.2.1.2.2.0";

// Takes ints so that values from 0x80 up need no casts in the lists; each is cut to its low byte.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(char(b));
    return s;
}

// A data answer of the operator-command device: 0x80, the length low byte first, the data and
// the status byte.
std::string data_answer(const std::string& data, uint8_t status = 0x20) {
    // The length counts the data without the status byte: 300 bytes give 0x80 0x2C 0x01. Two
    // length bytes reach up to 65535.
    return bytes({0x80, int(data.size() & 0xFF), int(data.size() >> 8)}) + data + char(status);
}

// Below 128 the length is its own byte; above that a first byte of 0x81 or 0x82 says how many
// length bytes follow, high byte first. 300 becomes 82 01 2C, and 65535 is the largest length this
// can express.
std::string ber_length(size_t n) {
    if (n < 128) return std::string(1, char(n));
    if (n < 256) return bytes({0x81, int(n)});
    return bytes({0x82, int(n >> 8), int(n & 0xFF)});
}

std::string tlv(int tag, const std::string& content) {
    return std::string(1, char(tag)) + ber_length(content.size()) + content;
}

// Encodes the low 32 bits of value in the fewest two's complement bytes. The tag is a parameter so
// that send_trap can write its time field (0x43) the same way.
std::string ber_integer(int tag, long value) {
    std::string c;
    uint32_t v = uint32_t(value);
    for (int shift = 24; shift > 0; shift -= 8) {
        uint8_t b = uint8_t(v >> shift);
        uint8_t next = uint8_t(v >> (shift - 8));
        // A leading byte is dropped while it only repeats the sign of the next one. For 128 the
        // bytes are 00 00 00 80: the first two go, the third stays because 80 alone would read as
        // negative. Once a byte is kept, the rest follow.
        if (!c.empty() || !((b == 0 && !(next & 0x80)) || (b == 0xFF && (next & 0x80))))
            c.push_back(char(b));
    }
    // The last byte is written unconditionally, so 0 still gets one content byte.
    c.push_back(char(v & 0xFF));
    return tlv(tag, c);
}

// The first two arcs share one number, 40 * first + second, so 1.3 becomes 43 (0x2B). Each number
// is then written in 7-bit groups, high group first: 1248 is 9 * 128 + 96, giving 89 60.
std::string oid_content(const std::string& dotted) {
    std::vector<uint32_t> arcs;
    for (const char* p = dotted.c_str(); *p;) {
        // strtoul moves p past the digits. The text must hold only digits and dots, because on
        // another character p would not advance and the loop would not end.
        arcs.push_back(uint32_t(strtoul(p, const_cast<char**>(&p), 10)));
        if (*p == '.') ++p;
    }
    std::string c;
    for (size_t i = 1; i < arcs.size(); ++i) {
        uint32_t v = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        std::string groups(1, char(v & 0x7F));
        // Groups come out lowest first, so each is put in front; the 0x80 bit marks those that are
        // not the last.
        while (v >>= 7)
            groups.insert(groups.begin(), char(0x80 | (v & 0x7F)));
        c += groups;
    }
    return c;
}

// The reverse of oid_content: 2B gives "1.3" and 89 60 gives ".1248". A number whose last group is
// missing is left out of the text.
std::string oid_text(std::string_view c) {
    std::string out;
    uint32_t v = 0;
    bool first = true;
    for (unsigned char b : c) {
        v = (v << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        if (first) {
            // Below 80 the first arc is 0 or 1 with a second arc under 40; from 80 up the first
            // arc is 2 and the remainder is the second.
            out = std::to_string(v < 80 ? v / 40 : 2) + "." +
                  std::to_string(v < 80 ? v % 40 : v - 80);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

// A bounded reader of BER fields.
struct Reader {
    // The bytes not yet taken. This is a view, and so is the content handed out, so the underlying
    // buffer must outlive both.
    std::string_view rest;
    bool take(int* tag, std::string_view* content) {
        // On any failure rest keeps its old value, though *tag may already be written.
        if (rest.size() < 2) return false;
        *tag = uint8_t(rest[0]);
        size_t length = uint8_t(rest[1]);
        size_t head = 2;
        // Long form: the low seven bits count the length bytes, and only one or two are accepted,
        // so the indefinite form 0x80 is refused. 82 01 2C gives length 300 and a head of 4.
        if (length & 0x80) {
            size_t n = length & 0x7F;
            if (n < 1 || n > 2 || rest.size() < 2 + n) return false;
            length = 0;
            for (size_t k = 0; k < n; ++k)
                length = (length << 8) | uint8_t(rest[2 + k]);
            head += n;
        }
        // The checks above guarantee that head fits in rest, so the subtraction cannot wrap.
        if (length > rest.size() - head) return false;
        *content = rest.substr(head, length);
        rest.remove_prefix(head + length);
        return true;
    }
};

bool parse_address(const std::string& text, std::string* out) {
    unsigned a, b, c, d;
    char extra;
    if (sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *out = bytes({int(a), int(b), int(c), int(d)});
    return true;
}

// The hex number after "KEY:" of a status text, -1 when missing.
int status_number(const std::string& text, const char* key) {
    // Callers pass the key with its colon, so the "ST" in the "@BDC ST" heading does not match.
    // Two characters are read: "ER:06" gives 6.
    size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return int(strtol(text.substr(at + strlen(key), 2).c_str(), nullptr, 16));
}

} // namespace

// Starts a fresh capture file for each printer. If the open fails the descriptor stays -1, and
// print data is then counted but not stored.
TypeBPrinter::TypeBPrinter(int mode, const std::string& root) : mode_(mode) {
    capture_path_ = root + "/sim/epsb.out";
    capture_fd_ = open(capture_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    info_ = mode == 3 ? kInfoDot4 : kInfoBytes;
    device_id_ = kDeviceId;
    status_ = std::string("@BDC ST\r\n") + kReady;
}

TypeBPrinter::~TypeBPrinter() {
    if (capture_fd_ >= 0) close(capture_fd_);
}

// The caller owns the nodes, while the printer keeps plain pointers to them and they keep a
// reference to the printer. Neither side may be used after the other is gone.
std::vector<std::unique_ptr<Device>> TypeBPrinter::make_nodes() {
    std::vector<std::unique_ptr<Device>> nodes;
    for (const char* part : {"mncmd", "opcmd", "data", "control", "mib", "trap", "print"}) {
        auto node = std::make_unique<TypeBNode>(*this, part);
        attach(part, node.get());
        nodes.push_back(std::move(node));
    }
    return nodes;
}

void TypeBPrinter::send(const std::string& part, const std::string& bytes) {
    auto it = nodes_.find(part);
    if (it != nodes_.end()) it->second->send(bytes);
}

IoctlResult TypeBPrinter::card_ioctl(const IoctlCall& call) {
    // The control word travels as exactly 4 bytes, which the memcpy below depends on.
    if (call.value_form || call.in.size() != 4) return ioctl_fail(EINVAL);
    int32_t word = 0;
    memcpy(&word, call.in.data(), 4);
    switch (call.request) {
    case SET_CONTROL:
        // Only the low byte is kept, so GET_CONTROL returns 0 to 255 whatever the upper bits were.
        control_ = uint8_t(word);
        break;
    case GET_CONTROL:
        word = control_;
        break;
    case GET_STATE:
        word = (control_ & 0x80) ? 0 : 1; // bit 0: the card is stopped
        break;
    // Other requests succeed and hand back the caller's word unchanged, including ones that
    // request_name can name, such as EPSB_RESET.
    default:
        break;
    }
    return IoctlResult{0, 0, std::string(reinterpret_cast<const char*>(&word), 4)};
}

// The printer's answer to a request frame (3 bytes of data): the device ID after 5 bytes, or
// the status after 3.
std::string TypeBPrinter::frame_reply(const std::string& data) const {
    // The first data byte selects the reply. An empty frame or another selector gets 0xFF.
    if (data.size() >= 1 && data[0] == 0x00) return bytes({0, 0, 0, 0, 0}) + device_id_;
    if (data.size() >= 1 && data[0] == 0x01) return bytes({1, 0, 0}) + status_;
    return bytes({0xFF, 0, 0});
}

void TypeBPrinter::operator_command(std::string_view in) {
    // Each byte is a command of its own, so one write may carry several and gets one answer per
    // byte.
    for (unsigned char c : in) {
        ++commands_;
        switch (c) {
        case 0x03:
            send("opcmd", mode_ == 1 ? bytes({0xE0}) : data_answer(info_));
            break;
        case 0x14:
            send("opcmd", data_answer(""));
            // This 0x15 goes to the command device after the answer above and invites the card to
            // send its frame, which arrives in card_answer. A silent printer leaves the invitation
            // out.
            if (!silent_) send("mncmd", bytes({0x15})); // the printer takes the frame
            break;
        case 0x15:
            // The stored reply is not cleared, so a second 0x15 returns it again; before the first
            // frame it is empty.
            send("opcmd", data_answer(pending_reply_));
            break;
        default:
            send("opcmd", data_answer(""));
            break;
        }
    }
}

// What the card sends on the command device: a request frame (0x95 ... 0x35) is answered by
// the printer, which then says its answer is ready (request 0x14); other answers are kept
// (cleared by `ask`).
void TypeBPrinter::card_answer(std::string_view in) {
    if (in.size() >= 4 && uint8_t(in[0]) == 0x95 && uint8_t(in.back()) == 0x35) {
        size_t length = uint8_t(in[1]) | size_t(uint8_t(in[2])) << 8;
        // The three leading bytes and the closing 0x35 make up the extra 4: 95 01 00 00 35 has
        // length 1 and size 5. A frame must come whole in one call, or its pieces land in
        // answers_.
        if (length + 4 == in.size()) {
            ++frames_;
            // Stored before 0x14 goes out, since that byte tells the card to fetch it.
            pending_reply_ = frame_reply(std::string(in.substr(3, length)));
            send("mncmd", bytes({0x14}));
            return;
        }
    }
    answers_ += std::string(in);
}

// Derives the error bits from the status text, so the `status` command changes this object too.
// "ST:00;ER:06" gives 0x02 | 0x40 = 0x42, and the ready text gives 0.
uint8_t TypeBPrinter::error_state() const {
    int st = status_number(status_, "ST:");
    int er = status_number(status_, "ER:");
    uint8_t v = 0;
    if (st == 5 || (st == 0 && er != 1)) v |= 0x02;
    if (er == 4) v |= 0x04;
    if (er == 2) v |= 0x08;
    if (er == 6) v |= 0x40;
    return v;
}

// The value of an object (BER), or "" with *error set.
std::string TypeBPrinter::mib_value(const std::string& oid, const std::string& set_value, bool set,
                                    int* error) {
    *error = 0;
    if (set) {
        // Any object can be set; the value is kept still encoded, for the state report. Reads
        // below do not look at it.
        sets_[oid] = set_value;
        // The grant trap leaves before the response to the set, because mib_request sends its
        // reply only after this method returns.
        if (oid == kPrintRequest) send_trap(6, 1, kPrintGrant, ber_integer(2, 1));
        return set_value;
    }
    if (oid == "1.3.6.1.4.1.1248.1.2.2.1.1.1.1.1") return tlv(4, device_id_);
    if (oid == "1.3.6.1.4.1.1248.1.2.2.1.1.1.4.1") return tlv(4, status_);
    if (oid == "1.3.6.1.2.1.25.3.5.1.2.1") return tlv(4, std::string(1, char(error_state())));
    if (oid == "1.3.6.1.4.1.1248.1.3.2.1.5.1.1.0") return ber_integer(2, 1);
    if (oid.rfind("1.3.6.1.4.1.1248.1.3.2.1.3.", 0) == 0) return tlv(4, "TB");
    *error = 2;
    return {};
}

// A bare request PDU on the mib channel, answered with a response PDU of the same id.
void TypeBPrinter::mib_request(std::string_view in) {
    // While silent, the request is neither answered nor carried out, so a set in it is not
    // recorded.
    if (silent_) return;
    Reader pdu{in};
    int tag = 0;
    std::string_view body, field, list, binding, name;
    if (!pdu.take(&tag, &body)) return;
    int request_tag = tag;
    // The 0x40 bit separates two forms of the same request: 0xE3 and 0xA3 are both a set. The
    // reply repeats the form, 0xE2 or 0xA2. Other kinds are served as a read of the named object.
    int kind = tag & ~0x40;
    Reader r{body};
    std::string_view id;
    // After the id come error status and error index, both read into field and ignored. A
    // malformed request is dropped without a reply.
    if (!r.take(&tag, &id) || !r.take(&tag, &field) || !r.take(&tag, &field) ||
        !r.take(&tag, &list))
        return;
    Reader l{list};
    // Only the first binding is read and answered.
    if (!l.take(&tag, &binding)) return;
    Reader b{binding};
    if (!b.take(&tag, &name) || tag != 6) return;
    // What follows the name is the value with its tag and length, so a set can be echoed byte for
    // byte.
    std::string value_tlv(b.rest);
    std::string oid = oid_text(name);
    int error = 0;
    std::string value = mib_value(oid, value_tlv, kind == 0xA3, &error);
    if (error) value = bytes({5, 0});
    std::string varbind = tlv(0x30, tlv(6, std::string(name)) + value);
    std::string reply = tlv(2, std::string(id)) + ber_integer(2, error) +
                        ber_integer(2, error ? 1 : 0) + tlv(0x30, varbind);
    send("mib", tlv((request_tag & 0x40) ? 0xE2 : 0xA2, reply));
}

void TypeBPrinter::send_trap(int generic, int specific, const std::string& oid,
                             const std::string& value) {
    // value must already be encoded. The inner sequence is the one binding, the outer one the list
    // around it.
    std::string varbinds = tlv(0x30, tlv(0x30, tlv(6, oid_content(oid)) + value));
    std::string pdu = tlv(6, oid_content("1.3.6.1.4.1.1248")) + tlv(0x40, bytes({0, 0, 0, 0})) +
                      ber_integer(2, generic) + ber_integer(2, specific) + ber_integer(0x43, 0) +
                      varbinds;
    // Unlike the bare PDUs on the mib channel, a trap is a full SNMPv1 message with version and
    // community.
    std::string message = ber_integer(2, 0) + tlv(4, "public") + tlv(0xA4, pdu);
    ++traps_sent_;
    send("trap", tlv(0x30, message));
}

void TypeBPrinter::trap_ack(std::string_view in) {
    if (in == bytes({0xC2, 0x00})) ++trap_acks_;
}

void TypeBPrinter::capture(std::string_view in) {
    size_t off = 0;
    // write may take only part of the data, so the loop goes on from off. On an error the rest is
    // not stored, yet printed_ counts all of it.
    while (capture_fd_ >= 0 && off < in.size()) {
        ssize_t n = write(capture_fd_, in.data() + off, in.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    printed_ += in.size();
}

// Print data: on the print channel the first two bytes of each open say the protocol.
void TypeBPrinter::print_data(Session& s, std::string_view in, bool channel) {
    // The first data of an open fixes how many header bytes it owes. The two may come in separate
    // calls: after a one-byte write, one is still due from the next.
    auto it = header_left_.find(s.id);
    if (it == header_left_.end()) it = header_left_.emplace(s.id, channel ? PRINT_HEADER : 0).first;
    while (it->second > 0 && !in.empty()) {
        headers_.push_back(in[0]);
        in.remove_prefix(1);
        --it->second;
    }
    capture(in);
}

void TypeBPrinter::print_closed(Session& s) {
    // Without this the map would grow with each open, and a reused id would have its header
    // printed as data.
    header_left_.erase(s.id);
}

std::string TypeBPrinter::state_fields() const {
    std::string sets;
    for (const auto& [oid, value] : sets_)
        sets += (sets.empty() ? "" : ",") + json_string(oid) + ":" + json_hex(value);
    return "\"mode\":" + std::to_string(mode_) + ",\"control\":" + std::to_string(control_) +
           ",\"status\":" + json_string(status_) + ",\"printed\":" + std::to_string(printed_) +
           ",\"capture\":" + json_string(capture_path_) +
           ",\"commands\":" + std::to_string(commands_) + ",\"frames\":" + std::to_string(frames_) +
           ",\"silent\":" + (silent_ ? "true" : "false") +
           ",\"traps_sent\":" + std::to_string(traps_sent_) +
           ",\"trap_acks\":" + std::to_string(trap_acks_) + ",\"answers\":" + json_hex(answers_) +
           ",\"headers\":" + json_hex(headers_) + ",\"sets\":{" + sets + "}";
}

// epsb/mncmd state | silent on|off | status TEXT | id TEXT... | ask HEX | trap address A.B.C.D |
//                    trap page |
//                    trap raw HEX
bool TypeBPrinter::command(const std::vector<std::string>& args, CommandReply& reply) {
    // Changes nothing; it only leads to the state report that each accepted command returns.
    if (args.size() == 2 && args[1] == "state") {
    } else if (args.size() == 3 && args[1] == "silent" && (args[2] == "on" || args[2] == "off")) {
        silent_ = args[2] == "on";
    } else if (args.size() == 3 && args[1] == "status") {
        // The heading is put back in front, so TEXT holds only the fields.
        status_ = "@BDC ST\r\n" + args[2];
    } else if (args.size() >= 3 && args[1] == "id") {
        device_id_.clear();
        for (size_t i = 2; i < args.size(); ++i)
            device_id_ += (i > 2 ? " " : "") + args[i];
    } else if (args.size() == 3 && args[1] == "ask") {
        std::string requests;
        if (!hex_decode(args[2], &requests)) return false;
        // Cleared first, so that the state later shows only answers to this request; they arrive
        // through card_answer.
        answers_.clear();
        send("mncmd", requests);
    } else if (args.size() == 4 && args[1] == "trap" && args[2] == "address") {
        std::string address;
        if (!parse_address(args[3], &address)) return false;
        send_trap(6, 1, "1.3.6.1.4.1.1248.1.3.2.1.5.1.3.0", tlv(0x40, address));
    } else if (args.size() == 3 && args[1] == "trap" && args[2] == "page") {
        send_trap(6, 5, "1.3.6.1.4.1.1248.1.3.2.1.5.9.0", ber_integer(2, 1));
    } else if (args.size() == 4 && args[1] == "trap" && args[2] == "raw") {
        std::string raw;
        if (!hex_decode(args[3], &raw)) return false;
        // Counted here because raw bytes bypass send_trap.
        ++traps_sent_;
        send("trap", raw);
    } else {
        return false;
    }
    reply.fields = state_fields();
    return true;
}

std::string TypeBNode::name() const {
    bool channel = part_ == "control" || part_ == "mib" || part_ == "trap" || part_ == "print";
    return (channel ? "dot4/epsb/" : "epsb/") + part_;
}

std::string TypeBNode::request_name(uint64_t request) const {
    switch (request) {
    case 0xC0044509:
        return "EPSB_SET_CONTROL";
    case 0xC004450A:
        return "EPSB_GET_CONTROL";
    case 0xC004450B:
        return "EPSB_STEP";
    case 0xC004450C:
        return "EPSB_GET_STATE";
    case 0xC004450D:
        return "EPSB_STOP";
    case 0xC004450E:
        return "EPSB_RESET";
    case 0xC004450F:
        return "EPSB_STOP_END";
    case 0xC0044510:
        return "EPSB_SLOW";
    case PRINT_SYNC:
        return "DOT4_PRINT_SYNC";
    default:
        return "";
    }
}

IoctlResult TypeBNode::ioctl(Session&, const IoctlCall& call) {
    if (part_ == "mncmd") return printer_.card_ioctl(call);
    // print_data writes to the capture file as the bytes arrive, so a sync has nothing to wait
    // for.
    if (part_ == "print" && call.request == PRINT_SYNC)
        return IoctlResult{0, 0, std::string(4, '\0')};
    return ioctl_fail(ENOTTY);
}

void TypeBNode::data(Session& s, std::string_view bytes) {
    // At most one part matches. Bytes written to "control" match none and are dropped.
    if (part_ == "opcmd") printer_.operator_command(bytes);
    if (part_ == "mncmd") printer_.card_answer(bytes);
    if (part_ == "mib") printer_.mib_request(bytes);
    if (part_ == "trap") printer_.trap_ack(bytes);
    if (part_ == "data" || part_ == "print") printer_.print_data(s, bytes, part_ == "print");
}

void TypeBNode::session_closed(Session& s) {
    if (part_ == "data" || part_ == "print") printer_.print_closed(s);
}

bool TypeBNode::command(const std::vector<std::string>& args, CommandReply& reply) {
    // The printer is controlled through one node only; the other six refuse commands.
    return part_ == "mncmd" && printer_.command(args, reply);
}

int TypeBNode::send(const std::string& bytes) {
    // Before the node has a server there is nobody to send to, and the result is 0.
    return server_ ? server_->send_to_all(bytes) : 0;
}
