// ENPC answers: the reply header and the answer data of the device, network and printer
// requests, with the checks of the set requests.
#include <cstdio>
#include <cstring>

#include "net/enpc/enpc.h"

namespace {

// The answer under construction: data behind the 14-byte header, bounded by its capacity.
struct Answer {
    // Points just behind the header in the caller's reply buffer. Writes through it check no
    // bounds, so reserve has to succeed first.
    uint8_t* data;
    size_t capacity;
    size_t length = 0;
    // A code with no case of its own, or a reserve that fails, leaves this value and a length of
    // 0, so the requester gets a bare header with 0xFFFF.
    uint16_t result = ENPC_UNKNOWN;

    // Announces `n` zeroed bytes; false when they do not fit.
    bool reserve(size_t n) {
        if (n > capacity) return false;
        // The writers leave gaps and task "Enpc" reuses one static reply buffer, so without this,
        // bytes of an earlier reply would go out.
        memset(data, 0, n);
        length = n;
        return true;
    }
    // High byte first: 0x1234 at 3 puts 0x12 in byte 3 and 0x34 in byte 4.
    void put16(size_t at, uint16_t v) {
        data[at] = static_cast<uint8_t>(v >> 8);
        data[at + 1] = static_cast<uint8_t>(v);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v >> 16));
        put16(at + 2, static_cast<uint16_t>(v));
    }
    void done(uint16_t r) { result = r; }
    // Dropping the length keeps data already reserved out of the reply, so a refusal is a bare
    // header with the result code.
    void refuse(uint16_t r) {
        result = r;
        length = 0;
    }
};

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Both letters are handled alike; 'q' and '*' are answered as reads.
bool is_set(const EnpcRequest& r) {
    return r.command == 's' || r.command == 'i';
}

// Null and "" both mean no password; enpc_answer then passes a set straight on to the checks of
// its own code.
bool password_set(const EnpcAccess& access) {
    return access.password && access.password[0];
}

// "%02X%02X%02X" of the last three MAC bytes.
void mac_tail_text(const uint8_t mac[6], char out[7]) {
    // Six digits and the NUL fill the 7 bytes: a MAC ending in 0A 1B 2C gives "0A1B2C".
    snprintf(out, 7, "%02X%02X%02X", mac[3], mac[4], mac[5]);
}

// Reached for code 0 alone, so each byte filled from `code` is 0 and the result is 0xE000 instead
// of ENPC_DONE.
void device_information(const EnpcRequest& r, const EnpcDevice& d, Answer* a) {
    if (!a->reserve(62)) return;
    uint8_t code = static_cast<uint8_t>(r.code);
    memcpy(a->data, "EP______ENPC", 12);
    char tail[7];
    mac_tail_text(d.mac, tail);
    // The six digits replace the underscores, and the zero at byte 8 then overwrites the 'E' of
    // "ENPC". The name reads "EP0A1B2C" for that MAC tail, with "NPC" left behind its NUL.
    memcpy(a->data + 2, tail, 6);
    a->data[8] = 0;
    a->data[32] = code;
    a->data[33] = 4;
    a->data[34] = code;
    a->data[35] = 1;
    a->data[36] = d.hw_major;
    a->data[37] = d.hw_minor;
    a->data[38] = d.sw_major;
    a->data[39] = d.sw_minor;
    memcpy(a->data + 40, d.mac, 6);
    a->data[49] = 1;
    a->data[53] = 1;
    a->data[54] = 0x38;
    memset(a->data + 55, code, 6);
    a->data[61] = 3;
    a->done(static_cast<uint16_t>(ENPC_DEVICE_INFO | code));
}

// The current IP settings (code 0x10); `carried` when the request brought addresses.
void ip_settings(const EnpcDevice& d, bool carried, Answer* a) {
    if (!a->reserve(23)) return;
    // A set that changes just the switches also gets 1 here, like a plain read.
    a->data[0] = carried ? 0 : 1;
    memcpy(a->data + 1, d.mac, 6);
    a->data[7] = 0x80;
    // These are the bits set_ip reads from its own byte 8: both switches on give 6. MAC,
    // addresses, netmask and gateway also sit at the same offsets in request and answer.
    a->data[8] = static_cast<uint8_t>((d.dhcp ? 4 : 0) | (d.bootp ? 2 : 0));
    memcpy(a->data + 9, d.ip, 4);
    memcpy(a->data + 13, d.mask, 4);
    memcpy(a->data + 17, d.gate, 4);
    a->data[21] = 0x80;
    a->data[22] = 0x0F;
    a->done(ENPC_DONE);
}

bool host_address(const uint8_t a[4]) {
    return a[0] != 0 && a[0] < 224 && a[0] != 127;
}

// Code 0x10 with 's' or 'i': the request names this device and carries bytes 0 to 20.
void set_ip(const EnpcRequest& r, const EnpcDevice& d, Answer* a, EnpcAction* action) {
    // The length test comes first because bytes up to 20 are read below. The MAC starts at byte 1
    // here, but at byte 0 in a password request.
    if (r.length < 21 || memcmp(r.data + 1, d.mac, 6) != 0) return a->refuse(ENPC_REFUSED);
    // Without this bit bytes 9 to 20 must still be present, but they are ignored and the addresses
    // stay as they are.
    bool carried = (r.data[7] & 0x80) != 0;
    if (carried && !host_address(r.data + 9)) return a->refuse(ENPC_REFUSED);
    // `action` is filled after the last check, so a refused request asks the device for nothing.
    action->set_ip = true;
    action->bootp = (r.data[8] & 0x02) != 0;
    action->dhcp = (r.data[8] & 0x04) != 0;
    // The new settings are applied after the reply is sent, so the answer is built from a copy
    // that already holds them.
    EnpcDevice now = d;
    // A clear bit turns a switch off only when it is on: both end as the bits say.
    now.bootp = action->bootp;
    now.dhcp = action->dhcp;
    if (carried) {
        action->addresses = true;
        memcpy(action->ip, r.data + 9, 4);
        memcpy(action->mask, r.data + 13, 4);
        memcpy(action->gate, r.data + 17, 4);
        memcpy(now.ip, action->ip, 4);
        memcpy(now.mask, action->mask, 4);
        memcpy(now.gate, action->gate, 4);
    }
    ip_settings(now, carried, a);
}

// Code 0x100 with 's' or 'i': MAC (0-5), sub-code (6), window (7-8), password length (9-10)
// and the password from byte 11.
void password_request(const EnpcRequest& r, const EnpcDevice& d, const EnpcAccess& access,
                      Answer* a, EnpcAction* action) {
    // Covers the fixed bytes 0 to 10. A malformed request is refused before the password is
    // compared and so does not count as a failed log-in.
    if (r.length < 11 || memcmp(r.data, d.mac, 6) != 0) return a->refuse(ENPC_REFUSED);
    size_t given = be16(r.data + 9);
    // The announced length comes from the sender, so it is capped and checked against the data
    // that arrived: 100 announced reads 64 and needs at least 75 data bytes, 5 announced needs 16.
    size_t read = given < ENPC_PASSWORD_MAX ? given : ENPC_PASSWORD_MAX;
    if (11 + read > r.length) return a->refuse(ENPC_REFUSED);
    const uint8_t* text = r.data + 11;
    // An open window stands in for the password, so what was given is then not compared at all.
    if (password_set(access) && !access.window_open &&
        !enpc_password_equal(access.password, text, read)) {
        // Lets the task note the failed log-in for this sender, which brings on the pause for its
        // next password requests.
        action->wrong_password = true;
        return a->refuse(ENPC_WRONG_PASSWORD);
    }
    // One operation is chosen here and carried out by the task after the reply. An unlisted
    // sub-code leaves ENPC_PW_NONE and is still answered with ENPC_DONE.
    switch (r.data[6]) {
    case 0xF0:
        action->password_op = ENPC_PW_OPEN_WINDOW;
        // A request for 200 units is cut to 64, which is 6400 ticks; 0 units make a window that
        // has ended as soon as it is set.
        action->window_units =
            be16(r.data + 7) > ENPC_WINDOW_MAX ? ENPC_WINDOW_MAX : be16(r.data + 7);
        break;
    case 0x00:
        action->password_op = ENPC_PW_CLOSE_WINDOW;
        break;
    case 0x01:
        action->password_op = ENPC_PW_STORE;
        // A longer one is not stored; the device restarts all the same.
        action->store_password = given < ENPC_PASSWORD_MAX && !memchr(text, 0, given);
        // Here `given` is below the cap and equals `read`, so its bytes are known to have arrived.
        // The array was zeroed by enpc_answer, which supplies the NUL. A length of 0 hands back
        // "", which password_set counts as no password.
        if (action->store_password) memcpy(action->password, text, given);
        break;
    case 0xFF:
        action->password_op = ENPC_PW_RESTART;
        break;
    case 0xFE:
        action->password_op = ENPC_PW_FACTORY;
        break;
    default:
        break;
    }
    // The answer is the MAC followed by five zero bytes.
    if (!a->reserve(11)) return;
    memcpy(a->data, d.mac, 6);
    a->done(ENPC_DONE);
}

// Common start of several answers: zeroed data with the MAC in front and ENPC_DONE. Callers that
// add bytes test `length` first, since 0 means that nothing was reserved.
void mac_answer(const EnpcDevice& d, size_t length, Answer* a) {
    if (!a->reserve(length)) return;
    memcpy(a->data, d.mac, 6);
    a->done(ENPC_DONE);
}

// Sets have an effect for codes 0x10 and 0x100 alone; the other codes hand back no action,
// whatever the command.
void device_answer(const EnpcRequest& r, const EnpcDevice& d, const EnpcAccess& access, Answer* a,
                   EnpcAction* action) {
    uint8_t code = static_cast<uint8_t>(r.code);
    switch (r.code) {
    case 0:
        return device_information(r, d, a);
    case 1: {
        if (!a->reserve(8)) return;
        const uint8_t bytes[8] = {0, 0, code, 0, 2, 0, 0xFF, 0xFF};
        memcpy(a->data, bytes, 8);
        return a->done(ENPC_DONE);
    }
    case 2:
        if (!a->reserve(14)) return;
        a->data[3] = 1;
        a->data[5] = code;
        a->data[12] = 1;
        return a->done(ENPC_DONE);
    case 3:
        if (a->reserve(256)) a->done(ENPC_DONE);
        return;
    case 6: {
        mac_answer(d, 32, a);
        if (a->length == 0) return;
        a->data[6] = 3;
        // Written high byte first at 7, 11, 15, 19 and 23, so 0x00010100 becomes 00 01 01 00 and
        // the last value ends at byte 26.
        const uint32_t values[5] = {0x00010100, 0, 0x00010000, 0x00000100, 0x00010100};
        for (size_t i = 0; i < 5; ++i)
            a->put32(7 + 4 * i, values[i]);
        a->data[30] = 1;
        // A set gets this code although no password is compared here. `wrong_password` stays
        // false, so it is not noted as a failed log-in, and the data are sent all the same.
        return a->done(is_set(r) ? ENPC_WRONG_PASSWORD : ENPC_DONE);
    }
    case 7:
        mac_answer(d, 28, a);
        if (a->length == 0) return;
        memset(a->data + 6, 0xFF, 4);
        a->data[13] = 1;
        a->data[17] = 0x15;
        a->data[23] = 7;
        a->data[27] = 7;
        // The result is still the ENPC_DONE given by mac_answer.
        return;
    case 8:
        mac_answer(d, 30, a);
        if (a->length == 0) return;
        a->data[9] = a->data[13] = a->data[17] = 1;
        return;
    case 0x10:
        if (is_set(r)) return set_ip(r, d, a, action);
        return ip_settings(d, false, a);
    case 0x11: {
        // 317 is ENPC_ANSWER_MAX, the largest answer of this type: 2 bytes and the 315-byte text
        // field.
        if (!a->reserve(317)) return;
        // Ports count from 0 inside the device and from 1 in the answer.
        a->data[1] = static_cast<uint8_t>(d.port + 1);
        char tail[7];
        mac_tail_text(d.mac, tail);
        // The field ends with a NUL inside the 315 bytes from byte 2.
        snprintf(reinterpret_cast<char*>(a->data + 2), 315, "%s-%s", d.model ? d.model : "", tail);
        return a->done(ENPC_DONE);
    }
    case 0x19:
        mac_answer(d, 9, a);
        if (a->length) a->data[7] = a->data[8] = 1;
        return;
    case 0x40:
        if (a->reserve(46)) a->done(ENPC_DONE);
        return;
    case 0x80:
        return mac_answer(d, 8, a);
    case 0x100:
        if (is_set(r)) return password_request(r, d, access, a, action);
        return mac_answer(d, 11, a);
    default:
        return;
    }
}

// Takes no action argument, so no network request can change the device. A set of code 1 or 2 is
// turned down through the result, with its data still sent.
void network_answer(const EnpcRequest& r, const EnpcDevice& d, Answer* a) {
    switch (r.code) {
    case 0: {
        if (!a->reserve(8)) return;
        const uint8_t bytes[6] = {0x0F, 0x0F, 0x01, 0x00, 0x0F, 0x00};
        memcpy(a->data, bytes, 6); // the last two bytes stay zero
        return a->done(ENPC_DONE);
    }
    case 1:
    case 2:
        // Code 1 is the MAC and one byte of value 1; code 2 is the MAC and three zero bytes.
        mac_answer(d, r.code == 1 ? 7 : 9, a);
        if (a->length == 0) return;
        if (r.code == 1) a->data[6] = static_cast<uint8_t>(r.code);
        return a->done(is_set(r) ? ENPC_WRONG_PASSWORD : ENPC_DONE);
    case 0x40:
        if (!a->reserve(13)) return;
        memcpy(a->data, "EPSON", 5);
        return a->done(ENPC_DONE);
    default:
        return;
    }
}

// Null counts as empty, and a text longer than `limit` is cut there without being read further.
size_t text_length(const char* s, size_t limit) {
    return s ? strnlen(s, limit) : 0;
}

// Code 0: {1, 0, card flag, D + 2}, the device ID, the model with its NUL.
void printer_ids(const EnpcDevice& d, Answer* a) {
    // The model takes its room first and the device ID gets the rest: a model of 20 leaves 486 for
    // the ID, and 5 + 486 + 20 + 1 is exactly 512.
    size_t m = text_length(d.model, ENPC_PRINTER_MAX - 6);
    size_t id = text_length(d.device_id, ENPC_PRINTER_MAX - 6 - m);
    if (!a->reserve(5 + id + m + 1)) return;
    a->data[0] = 1;
    a->data[2] = d.card_mode > 1 ? 1 : 0;
    // The count covers its own two bytes, so an ID of 100 is announced as 102, while a missing ID
    // is announced as 0.
    a->put16(3, id ? static_cast<uint16_t>(id + 2) : 0);
    memcpy(a->data + 5, d.device_id, id);
    if (m) memcpy(a->data + 5 + id, d.model, m);
    a->done(ENPC_DONE);
}

// Code 1: MAC, 4, 0, card flag, 0, N + 2, N bytes of the device ID, the model (its NUL falls
// outside the announced length).
void printer_summary(const EnpcDevice& d, Answer* a) {
    // ID and model share 492 bytes, so with the 12 in front the answer stays within 504.
    size_t m = text_length(d.model, 492);
    size_t n = text_length(d.device_id, 492 - m);
    if (!a->reserve(12 + n + m)) return;
    memcpy(a->data, d.mac, 6);
    a->data[6] = 4;
    // Differs from the flag of code 0: it is 2 from card mode 3 on and otherwise 1, even without a
    // card.
    a->data[8] = d.card_mode > 2 ? 2 : 1;
    // Unlike code 0, an empty ID still gives 2 here.
    a->put16(10, static_cast<uint16_t>(n + 2));
    if (n) memcpy(a->data + 12, d.device_id, n);
    if (m) memcpy(a->data + 12 + n, d.model, m);
    a->done(ENPC_DONE);
}

// Codes 0x11 to 0x13: the device ID ("@") or the printer's Epson status ("A") behind the
// marker and a 16-bit length; the answer of code 0x13 has one zero byte first.
void printer_status(const EnpcRequest& r, const EnpcDevice& d, Answer* a) {
    // The length is tested before the data are read. Data {0, 0, 0} ask for the device ID and {1,
    // 0, 0} for the status; other values are refused, as is a port without an Epson card.
    if (d.card_mode <= 1 || r.length < 3 || r.data[1] != 0 || r.data[2] != 0 || r.data[0] > 1)
        return a->refuse(ENPC_NO_PRINTER_DATA);
    bool status = r.data[0] == 1;
    // The status was read by the task before this call; a length of -1 means that it could not be
    // had.
    if (status && (d.status_length < 0 || !d.status)) return a->refuse(ENPC_NO_PRINTER_DATA);
    size_t lead = r.code == 0x13 ? 1 : 0;
    // Room is 509 bytes, or 508 for code 0x13 because of its leading zero; a longer ID or status
    // is cut to that.
    size_t room = ENPC_PRINTER_MAX - 3 - lead;
    size_t n = status ? (size_t(d.status_length) < room ? size_t(d.status_length) : room)
                      : text_length(d.device_id, room);
    if (!a->reserve(lead + 3 + n)) return;
    a->data[lead] = status ? 'A' : '@';
    a->put16(lead + 1, static_cast<uint16_t>(n));
    if (n)
        memcpy(a->data + lead + 3,
               status ? d.status : reinterpret_cast<const uint8_t*>(d.device_id), n);
    a->done(ENPC_DONE);
}

// No code here looks at the command, so a set is answered like a read.
void printer_answer(const EnpcRequest& r, const EnpcDevice& d, Answer* a) {
    switch (r.code) {
    case 0:
        return printer_ids(d, a);
    case 1:
        return printer_summary(d, a);
    case 0x10:
        if (a->reserve(1)) a->done(ENPC_DONE);
        return;
    case 0x11:
    case 0x12:
    case 0x13:
        return printer_status(r, d, a);
    default:
        return;
    }
}

// Lets enpc_answer leave the password check to password_request, which alone knows where the given
// password lies.
bool is_password_request(const EnpcRequest& r) {
    return r.type == ENPC_DEVICE && r.code == 0x100;
}

} // namespace

// A read of code 0x100 returns just the MAC and carries no password, so it is not held back by the
// log-in pause.
bool enpc_carries_password(const EnpcRequest& r) {
    return is_set(r) && is_password_request(r);
}

// Must accept the same data as the status branch of printer_status. If it were narrower, the
// status would not be fetched and the request would be refused.
bool enpc_wants_status(const EnpcRequest& r) {
    return r.type == ENPC_PRINTER && r.code >= 0x11 && r.code <= 0x13 && r.length >= 3 &&
           r.data[0] == 1 && r.data[1] == 0 && r.data[2] == 0;
}

size_t enpc_answer(const EnpcRequest& request, const EnpcDevice& device, const EnpcAccess& access,
                   uint8_t* out, size_t capacity, EnpcAction* action) {
    // `action` is not reset on this path, so it counts for the caller only when the returned
    // length is not 0.
    if (capacity < ENPC_HEADER) return 0;
    *action = EnpcAction{};
    // Keeps each answer within the limit of its type even when the caller's buffer is larger.
    size_t limit = request.type == ENPC_PRINTER ? ENPC_PRINTER_MAX : ENPC_ANSWER_MAX;
    Answer a{out + ENPC_HEADER, capacity - ENPC_HEADER < limit ? capacity - ENPC_HEADER : limit};
    // Every set needs the password (or an open window) once one is set; the password request
    // checks it itself.
    if (is_set(request) && password_set(access) && !access.window_open &&
        !is_password_request(request))
        a.refuse(ENPC_REFUSED);
    else if (request.type == ENPC_DEVICE)
        device_answer(request, device, access, &a, action);
    else if (request.type == ENPC_NETWORK)
        network_answer(request, device, &a);
    else
        printer_answer(request, device, &a);
    // The request's own header, command, type and code go back, so the requester can match the
    // reply. The command returns in lower case: 'Q' is answered with 'q'.
    memcpy(out, request.header, 5);
    out[5] = static_cast<uint8_t>(request.command);
    out[6] = request.type;
    out[7] = 0;
    out[8] = static_cast<uint8_t>(request.code >> 8);
    out[9] = static_cast<uint8_t>(request.code);
    out[10] = static_cast<uint8_t>(a.result >> 8);
    out[11] = static_cast<uint8_t>(a.result);
    // Taken after the answer is complete, so a refusal announces 0 and the reply is 14 bytes long.
    out[12] = static_cast<uint8_t>(a.length >> 8);
    out[13] = static_cast<uint8_t>(a.length);
    return ENPC_HEADER + a.length;
}
