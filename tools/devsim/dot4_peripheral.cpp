/*
 * Plays the device end of a credit-controlled packet link. bulk_out reassembles the host's bytes
 * into packets, and on_packet passes those for channel 0/0 to on_transaction and the data of
 * served channels to on_data. What on_data answers gathers in the channel's outgoing string, which
 * flush cuts into packets as far as the host's credit reaches. Packets the printer sends by itself
 * go through printer_sent, which transmits nothing and just keeps the channel table in step.
 * Nothing is accepted before an Init starts the link, and reset returns to that state.
 */
#include "dot4_peripheral.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "json.h"

namespace {

constexpr int INITIAL_CREDIT = 8;
constexpr int CREDIT_BATCH = 4;
// Payload limit without the 6-byte packet header, while the sizes in the open commands include it.
// A host offering 0xFFFF is answered 0x4006, and the channel keeps 0x4000 (16384).
constexpr int LARGEST_PAYLOAD = 0x4000;

// The printer's services: socket id and name.
struct Service {
    uint8_t socket;
    const char* name;
};
const Service kServices[] = {
    {1, "HP-MESSAGE"},     {2, "PRINT"},          {3, "HP-SCAN"},    {4, "SNMP"},
    {5, "EPSON-DATA"},     {6, "EPSON-MIB"},      {7, "ECHO"},       {8, "EPSON-CTRL"},
    {9, "ZELO-PRINT"},     {10, "ZELO-SNMP-H2P"}, {11, "ZELO-HTTP"}, {12, "ZELO-SNMP-P2H"},
    {13, "ZELO-TRAP-P2H"},
};

bool is_print(const std::string& name) {
    return name == "PRINT" || name == "EPSON-DATA" || name == "ZELO-PRINT";
}

bool is_mib(const std::string& name) {
    return name == "HP-MESSAGE" || name == "SNMP" || name == "EPSON-MIB";
}

// High byte first, as the packets carry it: 0x4006 becomes 40 06. Bits above the low 16 are
// dropped.
std::string be16(int v) {
    return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// The MIB of the printer, by relative name (lead 2: Printer MIB, 3: Host Resources).
struct MibRow {
    std::vector<uint32_t> name;
    // Selects the field that counts: value when true, number when false. put_value ignores the
    // other one.
    bool text;
    std::string value;
    uint32_t number;
};
const std::vector<MibRow>& fixed_rows() {
    static const std::vector<MibRow> rows = {
        {{2, 5, 1, 1, 16, 1}, true, "SimJet 1284.4", 0},
        {{2, 10, 2, 1, 4, 1, 1}, false, "", 4242},
        {{3, 3, 2, 1, 3, 1}, true, "SimJet 1284.4 printer", 0},
    };
    return rows;
}

// Columns of the alert table (1.3.6.1.2.1.43.18.1.1): severity, group, code.
constexpr uint32_t ALERT_SEVERITY = 2;
constexpr uint32_t ALERT_GROUP = 4;
constexpr uint32_t ALERT_CODE = 7;
constexpr uint32_t SEVERITY_CRITICAL = 3;

// Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. The whole text must be used
// up, so "12x" is refused, though *value has been overwritten by then.
bool parse_int(const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = strtol(text.c_str(), &end, 0);
    return *end == '\0';
}

// Appends to out without clearing it. A bad pair leaves the bytes decoded before it, so out is
// meaningful only after true.
bool parse_hex(const std::string& text, std::string* out) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        long v = 0;
        if (!parse_int("0x" + text.substr(i, 2), &v)) return false;
        out->push_back(char(v));
    }
    return true;
}

// A compact name: one byte per sub-identifier below 128, else 0x82 + 2 or 0x84 + 4 bytes.
bool parse_name(const std::string& in, size_t* at, std::vector<uint32_t>* name) {
    if (in.size() < *at + 2) return false;
    // The length has ten bits, two from the first byte and eight from the second. The bytes 00 04
    // 02 82 01 00 announce 4 bytes and give the name 2.256.
    size_t n = size_t(uint8_t(in[*at]) & 0x03) << 8 | uint8_t(in[*at + 1]);
    size_t end = *at + 2 + n;
    if (end > in.size()) return false;
    for (size_t i = *at + 2; i < end;) {
        uint8_t b = uint8_t(in[i]);
        size_t width = b == 0x82 ? 2 : b == 0x84 ? 4 : 0;
        // Checked before the bytes are read, so an identifier cut off by the end of the name is
        // refused instead of running into what follows.
        if (i + 1 + width > end) return false;
        uint32_t v = width ? 0 : b;
        for (size_t k = 0; k < width; ++k)
            v = v << 8 | uint8_t(in[i + 1 + k]);
        name->push_back(v);
        i += 1 + width;
    }
    *at = end;
    return true;
}

// Writes the four-byte form for identifiers from 128 up: 200 becomes 84 00 00 00 C8. The two-byte
// form is understood by parse_name but not produced here.
std::string put_name(const std::vector<uint32_t>& name) {
    std::string body;
    for (uint32_t v : name) {
        if (v < 0x80) {
            body += char(v);
        } else {
            body += char(0x84);
            for (int s = 24; s >= 0; s -= 8)
                body += char((v >> s) & 0xFF);
        }
    }
    return be16(int(body.size())) + body;
}

std::string put_value(const MibRow& row) {
    std::string content;
    // The type code leaves its two low bits free for the top of the ten-bit length. Numbers lose
    // their leading zero bytes: 4242 is 0x1092 and gives 04 02 10 92. The s == 0 case keeps one
    // byte for the number 0.
    int code = 16;
    if (row.text) {
        content = row.value;
    } else {
        code = 4;
        for (int s = 24; s >= 0; s -= 8)
            if (!content.empty() || ((row.number >> s) & 0xFF) || s == 0)
                content += char((row.number >> s) & 0xFF);
    }
    size_t n = content.size();
    return std::string{char(code | int((n >> 8) & 0x03)), char(n & 0xFF)} + content;
}

} // namespace

// zelo_ is built from the member log_, since the parameter has been moved from. This relies on
// log_ being declared before zelo_ in the class.
Dot4Peripheral::Dot4Peripheral(Bytes to_host, Bytes print, Bytes log)
    : to_host_(std::move(to_host)), print_(std::move(print)), log_(std::move(log)), zelo_(log_) {}

// The counters, the alert table and the withhold switch survive, so a test can set them before the
// host connects.
void Dot4Peripheral::reset() {
    reader_.reset();
    own_.reset();
    channels_.clear();
    opening_.clear();
    closing_.clear();
    started_ = false;
}

bool Dot4Peripheral::printer_sent(const std::string& bytes) {
    if (!started_) return false;
    // own_ is separate from reader_ because the directions are independent byte streams; half a
    // packet from one must not be joined to bytes of the other.
    own_.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string packet;
    while (own_.next(&packet))
        note_own(packet);
    if (own_.error()) own_.reset(); // not packets: sent as they are, nothing noted
    return true;
}

void Dot4Peripheral::note_own(const std::string& packet) {
    Dot4View v;
    if (dot4_view(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &v) != 0) return;
    if (v.header.primary != 0 || v.header.secondary != 0) {
        // Scripted data is not held back for credit, so the count can fall below zero. From -1, a
        // grant of 1 gives 0 and flush still waits.
        if (Channel* c = channel(v.header.primary, v.header.secondary)) c->credit -= 1;
        return;
    }
    log_("\"op\":\"dot4\",\"dir\":\"out\",\"hex\":" + json_hex(packet));
    const uint8_t* p = v.payload;
    size_t n = v.payload_length;
    if (n >= 9 && p[0] == DOT4_OPEN_CHANNEL) {
        Channel c;
        c.primary = p[1];
        c.secondary = p[2];
        c.h2p = int(dot4_get16(p + 3)) - 6;
        c.p2h = int(dot4_get16(p + 5)) - 6;
        c.ours = true;
        // Kept apart from channels_ until the host agrees, so data on the channel before that is
        // answered as an unknown channel. Sockets 1 and 2 give the key 0x0102.
        opening_[p[1] << 8 | p[2]] = c;
    } else if (n >= 3 && p[0] == DOT4_CLOSE_CHANNEL) {
        closing_.insert(p[1] << 8 | p[2]);
    }
}

// The host's answer to an OpenChannel of ours: the channel is open with the host's sizes and
// the credit it grants.
void Dot4Peripheral::on_open_reply(const uint8_t* p, size_t n) {
    if (n < 10) return;
    auto it = opening_.find(p[2] << 8 | p[3]);
    if (it == opening_.end()) return;
    Channel c = it->second;
    // Removed before the result is looked at, so a refused open is forgotten and a repeated reply
    // finds nothing.
    opening_.erase(it);
    if (p[1] != 0) return;
    c.h2p = std::min(c.h2p, int(dot4_get16(p + 4)) - 6);
    c.p2h = std::min(c.p2h, int(dot4_get16(p + 6)) - 6);
    // The longer reply has an extra 16-bit field before the credit, which moves it from offset 8
    // to 10. on_transaction builds its own open replies in the same two layouts, 10 and 12 bytes
    // long.
    c.credit = dot4_get16(p + (n >= 12 ? 10 : 8));
    channels_[c.primary << 8 | c.secondary] = c;
}

void Dot4Peripheral::on_close_reply(const uint8_t* p, size_t n) {
    // A close reply counts only if the printer asked for that close. With a nonzero result the
    // channel stays open, but the request is no longer pending.
    if (n < 4 || closing_.erase(p[2] << 8 | p[3]) == 0) return;
    if (p[1] == 0) channels_.erase(p[2] << 8 | p[3]);
}

bool Dot4Peripheral::bulk_out(const std::string& bytes) {
    // The explicit length is needed because the text begins with zero bytes, at which a plain C
    // string would end.
    static const std::string kInitHead("\0\0\0\x08", 4);
    if (!started_) {
        // Channel 0/0, a total length of 8 and the Init code right after the 6-byte header. The
        // whole Init must lie at the start of a single transfer; pieces are not collected before
        // the link has started.
        if (bytes.size() < 8 || bytes.compare(0, 4, kInitHead) != 0 || bytes[6] != DOT4_INIT)
            return false;
        started_ = true;
    }
    reader_.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string packet;
    while (reader_.next(&packet))
        on_packet(packet);
    // Drops what the reader still holds, so the next transfer is parsed from a fresh packet start.
    // The link stays up and the bytes count as taken.
    if (reader_.error()) {
        errors_ += 1;
        log_("\"op\":\"dot4\",\"what\":\"bad_packet\"");
        reader_.reset();
    }
    return true;
}

Dot4Peripheral::Channel* Dot4Peripheral::channel(uint8_t primary, uint8_t secondary) {
    auto it = channels_.find(primary << 8 | secondary);
    return it == channels_.end() ? nullptr : &it->second;
}

std::string Dot4Peripheral::service_of(uint8_t socket) const {
    for (const Service& s : kServices)
        if (s.socket == socket) return s.name;
    return "";
}

void Dot4Peripheral::on_packet(const std::string& packet) {
    Dot4View v;
    if (dot4_view(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &v) != 0) return;
    if (v.header.primary == 0 && v.header.secondary == 0) {
        log_("\"op\":\"dot4\",\"dir\":\"in\",\"hex\":" + json_hex(packet));
        return on_transaction(v.payload, v.payload_length);
    }
    Channel* c = channel(v.header.primary, v.header.secondary);
    if (!c) {
        // The data is dropped, and the Error names the channel it came on. It carries credit 0, so
        // it grants the host nothing on the transaction channel.
        send_transaction(std::string{char(DOT4_ERROR), char(v.header.primary),
                                     char(v.header.secondary), char(DOT4_ERR_UNKNOWN_CHANNEL)},
                         0);
        return;
    }
    // A data packet can grant credit in its header, so it is added before flush runs and may
    // release waiting bytes at once.
    c->credit += v.header.credit;
    if (c->ours) {
        c->owed += 1;
        log_("\"op\":\"dot4_data\",\"dir\":\"in\",\"channel\":" +
             json_string(std::to_string(c->primary) + "/" + std::to_string(c->secondary)) +
             ",\"hex\":" +
             json_hex(std::string(reinterpret_cast<const char*>(v.payload), v.payload_length)));
        return credit_back(*c);
    }
    on_data(*c, v.payload, v.payload_length);
    credit_back(*c);
    flush(*c);
}

void Dot4Peripheral::send_transaction(const std::string& payload, uint8_t credit) {
    uint8_t out[DOT4_HEADER_SIZE + 64];
    size_t n = dot4_transaction(out, sizeof out, credit,
                                reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    std::string packet(reinterpret_cast<char*>(out), n);
    log_("\"op\":\"dot4\",\"dir\":\"out\",\"hex\":" + json_hex(packet));
    to_host_(packet);
}

void Dot4Peripheral::on_transaction(const uint8_t* p, size_t n) {
    if (n < 1) return;
    auto reply = [&](std::string rest) {
        send_transaction(std::string(1, char(p[0] | DOT4_REPLY)) + rest);
    };
    switch (p[0]) {
    case DOT4_INIT:
        inits_ += 1;
        channels_.clear();
        opening_.clear();
        closing_.clear();
        // The braces matter: they build a string from the listed bytes, zeros included.
        // std::string{0} is one zero byte, while std::string(0) would take a null pointer. The
        // second byte returned here is the one the host sent.
        return reply(std::string{0, char(n > 1 ? p[1] : 0)});
    case DOT4_OPEN_CHANNEL: {
        if (n < 9) return;
        std::string name = service_of(p[2]);
        bool d4 = n >= 11;
        std::string sockets{char(p[1]), char(p[2])};
        if (name.empty())
            return reply(std::string{1} + sockets + be16(0) + be16(0) + be16(0) + be16(0));
        Channel c;
        c.primary = p[1];
        c.secondary = p[2];
        // Limits the full packet size first and then takes off the header. An offer below 6 leaves
        // a negative payload size, which flush allows for.
        c.h2p = std::min(int(dot4_get16(p + 3)), LARGEST_PAYLOAD + 6) - 6;
        c.p2h = std::min(int(dot4_get16(p + 5)), LARGEST_PAYLOAD + 6) - 6;
        c.d4 = d4;
        int credit = withhold_ ? 0 : INITIAL_CREDIT;
        // Replaces an earlier channel with the same sockets, including its waiting bytes. Its
        // credit starts at 0, so the printer stays silent until the host grants some.
        channels_[p[1] << 8 | p[2]] = c;
        std::string sizes = be16(c.h2p + 6) + be16(c.p2h + 6);
        return reply(std::string{0} + sockets + sizes +
                     (d4 ? be16(credit) : be16(0xFFFF) + be16(credit)));
    }
    case DOT4_CLOSE_CHANNEL:
        if (n < 3) return;
        channels_.erase(p[1] << 8 | p[2]);
        return reply(std::string{0, char(p[1]), char(p[2])});
    case DOT4_CREDIT: {
        // Under withhold the host's grant is discarded, not saved: it is not added when the switch
        // goes off again.
        if (n < 5 || withhold_) return;
        if (Channel* c = channel(p[1], p[2])) c->credit += dot4_get16(p + 3);
        // The reply goes out before flush, so the host sees it ahead of the data its credit
        // releases.
        reply(std::string{0, char(p[1]), char(p[2])});
        if (Channel* c = channel(p[1], p[2])) flush(*c);
        return;
    }
    case DOT4_CREDIT_REQUEST: {
        if (n < 5 || withhold_) return;
        Channel* c = channel(p[1], p[2]);
        // Grants at least 8, and more when more is owed: 3 owed packets give 8, 20 give 20.
        // Clearing owed keeps credit_back from returning the same packets again.
        int granted = c ? std::max(c->owed, INITIAL_CREDIT) : 0;
        if (c) c->owed = 0;
        return reply(std::string{0, char(p[1]), char(p[2])} + be16(granted));
    }
    case DOT4_EXIT:
        channels_.clear();
        return reply(std::string{0});
    case DOT4_GET_SOCKET_ID: {
        std::string name(reinterpret_cast<const char*>(p + 1), n - 1);
        for (const Service& s : kServices)
            if (name == s.name) return reply(std::string{0, char(s.socket)} + name);
        return reply(std::string{1, 0} + name);
    }
    case DOT4_GET_SERVICE_NAME: {
        if (n < 2) return;
        std::string name = service_of(p[1]);
        return reply(std::string{char(name.empty() ? 1 : 0), char(p[1])} + name);
    }
    case DOT4_ERROR:
        errors_ += 1;
        // The code is the fourth byte, after the command and the two sockets, as in the Error that
        // on_packet sends. A shorter one is recorded as 0.
        last_error_ = n >= 4 ? p[3] : 0;
        return;
    case DOT4_OPEN_CHANNEL | DOT4_REPLY:
        return on_open_reply(p, n);
    case DOT4_CLOSE_CHANNEL | DOT4_REPLY:
        return on_close_reply(p, n);
    case DOT4_CREDIT_REQUEST | DOT4_REPLY: {
        if (n < 6) return;
        Channel* c = channel(p[2], p[3]);
        if (!c) return;
        c->asking = false;
        if (p[1] == 0) c->credit += dot4_get16(p + 4);
        return flush(*c); // still none: the host sends a Credit once it has room
    }
    default:
        return; // replies to the printer's other commands
    }
}

void Dot4Peripheral::on_data(Channel& c, const uint8_t* p, size_t n) {
    std::string name = service_of(c.secondary);
    std::string data(reinterpret_cast<const char*>(p), n);
    // Counted for services that do nothing with the data too, such as HP-SCAN; otherwise the host
    // would run out of credit there.
    c.owed += 1;
    if (is_print(name)) {
        printed_ += n;
        print_(data);
    } else if (is_mib(name)) {
        // Each packet is treated as one complete request here, unlike the web and SNMP services,
        // which collect bytes in received.
        c.outgoing += mib_answer(data);
    } else if (name == "ZELO-SNMP-H2P" || name == "ZELO-SNMP-P2H") {
        on_snmp(c, name == "ZELO-SNMP-P2H", p, n);
    } else if (name == "ECHO") {
        c.outgoing += data;
    } else if (name == "ZELO-HTTP") {
        c.received += data;
        // The blank line ends the request header. Whatever was asked for, the answer is the same
        // page, and bytes after the blank line are discarded with the request.
        if (c.received.find("\r\n\r\n") != std::string::npos) {
            std::string body = "<HTML><BODY>SimJet printer page</BODY></HTML>";
            c.outgoing += "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
            c.received.clear();
        }
    }
}

// Credit for the host comes back in batches, by Credit commands.
void Dot4Peripheral::credit_back(Channel& c) {
    // Three packets are merely counted and the fourth returns a credit of 4. Under withhold the
    // count keeps growing: after 10 held packets, the first one after the switch goes off returns
    // 11.
    if (withhold_ || c.owed < CREDIT_BATCH) return;
    std::string cmd{char(DOT4_CREDIT), char(c.primary), char(c.secondary)};
    send_transaction(cmd + be16(c.owed));
    c.owed = 0;
}

// Sends what waits on the channel as far as the host's credit allows.
void Dot4Peripheral::flush(Channel& c) {
    while (!c.outgoing.empty() && c.credit > 0) {
        // One credit pays for one packet of any size: 100 bytes with p2h 40 and credit 2 go out as
        // 40 and 40, and 20 wait. The lower bound of 1 makes the loop advance even when p2h is
        // zero or negative.
        size_t n = std::min(c.outgoing.size(), size_t(std::max(c.p2h, 1)));
        Dot4Header h;
        h.primary = c.primary;
        h.secondary = c.secondary;
        h.length = uint16_t(n + DOT4_HEADER_SIZE);
        uint8_t head[DOT4_HEADER_SIZE];
        dot4_header_put(head, h);
        to_host_(std::string(reinterpret_cast<char*>(head), sizeof head) + c.outgoing.substr(0, n));
        c.outgoing.erase(0, n);
        c.credit -= 1;
    }
    // Data waiting without credit: the printer asks the host for some, once at a time.
    if (!c.outgoing.empty() && c.credit < 1 && !c.asking && !withhold_) {
        std::string cmd{char(DOT4_CREDIT_REQUEST), char(c.primary), char(c.secondary)};
        send_transaction(cmd + be16(1) + (c.d4 ? be16(0xFFFF) : ""));
        c.asking = true;
    }
}

Dot4Peripheral::Channel* Dot4Peripheral::channel_of(const std::string& service) {
    // Matches by the secondary socket alone and takes the lowest key if several channels lead to
    // the same service.
    for (auto& [key, c] : channels_)
        if (service_of(c.secondary) == service) return &c;
    return nullptr;
}

bool Dot4Peripheral::trap(const std::string& payload) {
    Channel* c = channel_of("ZELO-TRAP-P2H");
    if (!c) return false;
    c->outgoing += payload;
    flush(*c);
    return true;
}

bool Dot4Peripheral::ask(const std::string& kind, const std::string& name) {
    Channel* c = channel_of("ZELO-SNMP-P2H");
    // A missing channel also gives an empty pdu, so the next check covers both failures and c is
    // not null after it. The agent is not asked for a request that could not be sent.
    std::string pdu = c ? zelo_.request(kind, name) : "";
    if (pdu.empty()) return false;
    c->outgoing += pdu;
    flush(*c);
    return true;
}

// Bare SNMP PDUs, one TLV each however the packets cut them: on the management channel the
// host's requests, answered; on the request channel the host agent's answers to ours.
void Dot4Peripheral::on_snmp(Channel& c, bool from_host_agent, const uint8_t* p, size_t n) {
    // A TLV split over packets waits in received until its remainder arrives, and one packet may
    // complete several. Answers are only queued here; on_packet flushes afterwards.
    c.received.append(reinterpret_cast<const char*>(p), n);
    std::string pdu;
    while (ZeloAgent::next_tlv(&c.received, &pdu)) {
        if (from_host_agent)
            zelo_.take_answer(pdu);
        else
            c.outgoing += zelo_.answer(pdu);
    }
}

// Answers one compact request: 0x00 get, 0x01 get-next (0x04 set is refused).
std::string Dot4Peripheral::mib_answer(const std::string& request) const {
    if (request.empty()) return "";
    uint8_t op = uint8_t(request[0]);
    size_t at = 1;
    std::vector<uint32_t> name;
    // Replies begin with the request code with its top bit set, then a result byte. Bytes after
    // the name are ignored.
    if (!parse_name(request, &at, &name)) return std::string{char(op | 0x80), char(0x88)};
    std::vector<MibRow> rows = fixed_rows();
    for (const auto& [index, alert] : alerts_) {
        uint32_t row = uint32_t(index);
        rows.push_back({{2, 18, 1, 1, ALERT_SEVERITY, 1, row}, false, "", SEVERITY_CRITICAL});
        rows.push_back({{2, 18, 1, 1, ALERT_GROUP, 1, row}, false, "", uint32_t(alert.group)});
        rows.push_back({{2, 18, 1, 1, ALERT_CODE, 1, row}, false, "", uint32_t(alert.code)});
    }
    // get-next returns the first row above the given name, so the order must be numeric by
    // identifier: 2.10 comes before 2.18. A name also sorts before its extensions, so asking after
    // 2.5 finds 2.5.1.1.16.1.
    std::sort(rows.begin(), rows.end(),
              [](const MibRow& a, const MibRow& b) { return a.name < b.name; });
    if (op == 0x00) {
        for (const MibRow& r : rows)
            if (r.name == name) return std::string{char(0x80), 0} + put_name(r.name) + put_value(r);
        return std::string{char(0x80), char(0x83)};
    }
    if (op == 0x01) {
        for (const MibRow& r : rows)
            if (r.name > name) return std::string{char(0x81), 0} + put_name(r.name) + put_value(r);
        return std::string{char(0x81), char(0x86)};
    }
    return std::string{char(op | 0x80), char(0x83)};
}

std::string Dot4Peripheral::state_fields() const {
    std::string open;
    for (const auto& [key, c] : channels_)
        open += (open.empty() ? "" : ",") + json_string(service_of(c.secondary));
    return "\"dot4_inits\":" + std::to_string(inits_) +
           ",\"dot4_printed\":" + std::to_string(printed_) +
           ",\"dot4_errors\":" + std::to_string(errors_) +
           ",\"dot4_last_error\":" + std::to_string(last_error_) +
           ",\"dot4_withhold\":" + (withhold_ ? "true" : "false") + ",\"dot4_channels\":[" + open +
           "],\"dot4_alerts\":" + std::to_string(alerts_.size()) + "," +
           zelo_.state_fields();
}

bool Dot4Peripheral::alert_command(const std::vector<std::string>& words) {
    long index = 0, group = 0, code = 0;
    if (words.size() == 2 && words[1] == "clear") {
        alerts_.clear();
        return true;
    }
    if (words.size() == 3 && words[2] == "clear" && parse_int(words[1], &index)) {
        alerts_.erase(int(index));
        return true;
    }
    // An index up to 127 fits the one-byte form in put_name. The same index again overwrites its
    // row. Clearing an index that has no row still succeeds.
    if (words.size() != 4 || !parse_int(words[1], &index) || !parse_int(words[2], &group) ||
        !parse_int(words[3], &code) || index < 1 || index > 127 || group < 0 || code < 0)
        return false;
    alerts_[int(index)] = Alert{int(group), int(code)};
    return true;
}

bool Dot4Peripheral::command(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    if (words[0] == "alert") return alert_command(words);
    if (words[0] == "ask" && words.size() == 3) return ask(words[1], words[2]);
    if (words.size() != 2) return false;
    if (words[0] == "withhold" && (words[1] == "on" || words[1] == "off")) {
        set_withhold(words[1] == "on");
        return true;
    }
    std::string payload;
    // False covers bad hex as well as a trap channel that is not open. "trap 3003" queues the two
    // bytes 30 03.
    return words[0] == "trap" && parse_hex(words[1], &payload) && trap(payload);
}
