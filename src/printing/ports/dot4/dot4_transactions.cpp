// The transaction channel: commands the system sends and waits for, the replies it sends to
// the printer's commands, and which channel a transaction packet belongs to.
#include <cstring>

#include "printing/ports/dot4/dot4_session.h"

namespace {

constexpr uint8_t REVISION = 0x20;
constexpr uint8_t REVISION_D4 = 0x10;
// A longer name is cut to 40 bytes, so the GetSocketID command is at most 41 bytes and fits the 48
// payload bytes of a pool record.
constexpr size_t SERVICE_NAME_MAX = 40;
constexpr Ticks REPLY_SLICE_TICKS = 10;

// A reply as it arrived (header and payload).
struct Reply {
    // As large as a pool record, so a received record can be copied whole and its pool slot freed
    // at once.
    uint8_t bytes[DOT4_RECORD_SIZE] = {};
    int length = 0;
    const uint8_t* payload() const { return bytes + DOT4_HEADER_SIZE; }
    // Negative while nothing has arrived. Callers compare it as a signed number before any
    // conversion to size_t.
    int payload_length() const { return length - int(DOT4_HEADER_SIZE); }
};

// Waits (yielding) for a pool record until the deadline; null when none came.
Dot4Record* take_record_waiting(Ticks deadline) {
    // The pool is tried before the deadline is checked, so even an expired deadline gets one
    // attempt. Code running outside a task cannot wait and gets null at once.
    for (;;) {
        if (Dot4Record* r = dot4_packet_take()) return r;
        if (task_current_id() < 0 || clock_ticks() >= deadline) return nullptr;
        task_wait(0, 1);
    }
}

// The next slice of a reply wait: short, so that a stop begun meanwhile ends the wait soon.
Ticks reply_wait_slice(Ticks deadline) {
    Ticks left = deadline - clock_ticks();
    // With 1000 ticks left the slice is 10, with 4 left it is 4, so the wait does not run past the
    // deadline.
    return left < REPLY_SLICE_TICKS ? left : REPLY_SLICE_TICKS;
}

bool link_up(const Dot4Session* s) {
    return s->handle >= 0 && s->physical && s->physical->connected;
}

// Sends a command on channel c (its state is the command byte meanwhile) and waits for the
// reply; true with the reply copied into *out.
bool transact(Dot4Session* s, Dot4Channel* c, const uint8_t* payload, size_t n, Reply* out) {
    if (!c || !c->in_use || s->handle < 0 || task_current_id() < 0) return false;
    if (!port_may_wait(s->port_index)) return false;
    // One transaction runs at a time per session. Replies without socket numbers are matched by
    // the channel's state alone, so two commands in flight could take each other's answer.
    if (port_lock_take(&s->txn_lock, s->txn_timeout) != 1) return false;
    // The deadline starts after the lock is held. A caller can therefore spend one timeout on the
    // lock and another on the record and reply, about 2000 ticks with the default.
    Ticks deadline = clock_ticks() + s->txn_timeout;
    Dot4Record* r = take_record_waiting(deadline);
    bool ok = false;
    if (r) {
        r->length = int32_t(dot4_transaction(r->bytes, sizeof r->bytes, 1, payload, n));
        // State, reply and waiter are set before sending, because the answer can arrive as soon as
        // the packet is out. Clearing reply keeps an index left from earlier from passing as the
        // new answer.
        c->state = payload[0];
        c->reply = -1;
        c->waiter = task_current_id();
        if (r->length > 0 && dot4_send_record(s, r)) {
            // A cancel event meant for the task's job ends the wait only when the link went.
            while (c->reply < 0 && c->in_use && clock_ticks() < deadline && link_up(s) &&
                   port_may_wait(s->port_index)) {
                // The result is ignored on purpose: whatever ends the slice, the loop looks at
                // c->reply and the link again.
                task_receive(DOT4_MSG_REPLY, int32_t(reply_wait_slice(deadline)));
            }
        } else if (r->length == 0) {
            // Only a record that was never built is put back here. Once handed to dot4_send_record
            // it is no longer ours, and a second put would free it twice.
            dot4_packet_put(r);
        }
        // This runs after the loop however it ended, so a reply that came right at the deadline is
        // still used and its record still returns to the pool.
        if (Dot4Record* got = dot4_record_at(c->reply)) {
            out->length = got->length;
            memcpy(out->bytes, got->bytes, size_t(got->length));
            dot4_packet_put(got);
            ok = true;
        }
        c->reply = -1;
        c->waiter = -1;
        // DOT4_IDLE is 255, outside the 0 to 127 that find_channel looks up, so a late reply
        // without sockets no longer finds this channel.
        c->state = DOT4_IDLE;
    }
    lock_release(&s->txn_lock);
    // A reply to another command than ours is no answer.
    return ok && out->payload_length() >= 2 && out->payload()[0] == (payload[0] | DOT4_REPLY);
}

int init_with(Dot4Session* s, uint8_t revision) {
    uint8_t cmd[] = {DOT4_INIT, revision};
    Reply reply;
    return transact(s, s->txn, cmd, sizeof cmd, &reply) && reply.payload()[1] == 0 ? 1 : 0;
}

int plain_init(Dot4Session* s) {
    return init_with(s, REVISION);
}

int d4_init(Dot4Session* s) {
    return init_with(s, REVISION_D4);
}

int dot4_exit_link(Dot4Session* s) {
    uint8_t cmd[] = {DOT4_EXIT};
    Reply reply;
    return transact(s, s->txn, cmd, sizeof cmd, &reply) && reply.payload()[1] == 0 ? 1 : 0;
}

// The OpenChannel reply: credit and payload sizes, whatever the result.
int open_reply(Dot4Channel* c, const Reply& reply, int credit_at, bool d4) {
    const uint8_t* p = reply.payload();
    // A reply too short to hold the credit field changes nothing on the channel. The plain form
    // needs 12 bytes, D4 needs 10.
    if (reply.payload_length() < credit_at + 2) return 2;
    // Sizes on the wire include the packet header, the channel's do not: with the 6-byte header,
    // 1506 becomes 1500. A size no larger than the header keeps the old value.
    int h2p = dot4_get16(p + 4) - int(DOT4_HEADER_SIZE);
    int p2h = dot4_get16(p + 6) - int(DOT4_HEADER_SIZE);
    if (h2p > 0) c->h2p = h2p;
    if (p2h > 0) c->p2h = p2h;
    c->credit += dot4_get16(p + credit_at);
    c->exhausted = c->credit < 1;
    if (p[1] == 0) return 0;
    // Returns 0 for opened, 1 only for D4 result 4, and 2 for other refusals, short replies and,
    // in the callers, a failed transaction.
    return d4 && p[1] == 4 ? 1 : 2;
}

uint16_t size_field(int payload) {
    int total = payload + int(DOT4_HEADER_SIZE);
    // Capped because a bare cast would wrap: a payload of 65530 plus 6 is 65536, which would be
    // sent as 0.
    return uint16_t(total > 0xFFFF ? 0xFFFF : total);
}

int plain_open_channel(Dot4Session* s, Dot4Channel* c) {
    uint8_t cmd[9] = {DOT4_OPEN_CHANNEL, uint8_t(c->primary), uint8_t(c->secondary)};
    dot4_put16(cmd + 3, size_field(c->h2p));
    dot4_put16(cmd + 5, size_field(c->p2h));
    dot4_put16(cmd + 7, 0xFFFF);
    Reply reply;
    if (!transact(s, c, cmd, sizeof cmd, &reply)) return 2;
    // Credit is at byte 10, behind the two sizes and one more 16-bit field, the layout reply_open
    // builds.
    return open_reply(c, reply, 10, false);
}

int d4_open_channel(Dot4Session* s, Dot4Channel* c) {
    // D4 uses one number for both sockets. The channel must hold the same pair, or by_sockets
    // would not find it when the reply comes.
    c->primary = c->secondary;
    uint8_t cmd[11] = {DOT4_OPEN_CHANNEL, uint8_t(c->secondary), uint8_t(c->secondary)};
    dot4_put16(cmd + 3, size_field(c->h2p));
    dot4_put16(cmd + 5, size_field(c->p2h));
    Reply reply;
    if (!transact(s, c, cmd, sizeof cmd, &reply)) return 2;
    return open_reply(c, reply, 8, true);
}

int plain_close_channel(Dot4Session* s, Dot4Channel* c) {
    uint8_t cmd[] = {DOT4_CLOSE_CHANNEL, uint8_t(c->primary), uint8_t(c->secondary)};
    Reply reply;
    return transact(s, c, cmd, sizeof cmd, &reply) && reply.payload()[1] == 0 ? 1 : 0;
}

int credit_request_with(Dot4Session* s, Dot4Channel* c, int credits, bool d4) {
    uint8_t cmd[7] = {DOT4_CREDIT_REQUEST, uint8_t(c->primary), uint8_t(c->secondary)};
    dot4_put16(cmd + 3, uint16_t(credits));
    dot4_put16(cmd + 5, 0xFFFF);
    Reply reply;
    // Both forms are built in one buffer and the length picks: D4 sends all 7 bytes, plain stops
    // after the credit count.
    if (!transact(s, c, cmd, d4 ? 7 : 5, &reply) || reply.payload()[1] != 0) return 0;
    if (reply.payload_length() >= 6) c->credit += dot4_get16(reply.payload() + 4);
    // A printer may accept and grant nothing: credit 0 plus 0 leaves the channel exhausted, yet
    // the call returns 1. Callers must look at the credit, not just the result.
    c->exhausted = c->credit < 1;
    return 1;
}

int plain_credit_request(Dot4Session* s, Dot4Channel* c, int credits) {
    return credit_request_with(s, c, credits, false);
}

int d4_credit_request(Dot4Session* s, Dot4Channel* c, int credits) {
    return credit_request_with(s, c, credits, true);
}

int plain_credit(Dot4Session* s, Dot4Channel* c, int credits) {
    uint8_t cmd[5] = {DOT4_CREDIT, uint8_t(c->primary), uint8_t(c->secondary)};
    dot4_put16(cmd + 3, uint16_t(credits));
    Reply reply;
    return transact(s, c, cmd, sizeof cmd, &reply) && reply.payload()[1] == 0 ? 1 : 0;
}

// The name behind a socket id; timed_out tells a printer that did not answer at all.
bool get_service_name(Dot4Session* s, int socket, char* name, size_t size, bool* timed_out) {
    uint8_t cmd[] = {DOT4_GET_SERVICE_NAME, uint8_t(socket)};
    Reply reply;
    *timed_out = false;
    // Any failure of transact counts as timed out, including a command that could not be sent. A
    // printer that answers with a refusal leaves timed_out false.
    if (!transact(s, s->txn, cmd, sizeof cmd, &reply)) {
        *timed_out = true;
        return false;
    }
    if (reply.payload()[1] != 0 || reply.payload_length() < 3 || size == 0) return false;
    size_t n = size_t(reply.payload_length() - 3);
    // Leaves room for the terminator: a 10-byte name in a buffer of 8 gives 7 characters and a
    // zero. On failure the buffer is untouched.
    if (n > size - 1) n = size - 1;
    memcpy(name, reply.payload() + 3, n);
    name[n] = '\0';
    return true;
}

int get_socket_id(Dot4Session* s, const char* name) {
    uint8_t cmd[1 + SERVICE_NAME_MAX] = {DOT4_GET_SOCKET_ID};
    size_t n = strnlen(name, SERVICE_NAME_MAX);
    memcpy(cmd + 1, name, n);
    Reply reply;
    // The name goes out without a terminator; the packet length marks its end. Failure returns 0,
    // so 0 cannot be told apart from a socket id.
    if (!transact(s, s->txn, cmd, 1 + n, &reply)) return 0;
    if (reply.payload()[1] != 0 || reply.payload_length() < 3) return 0;
    return reply.payload()[2];
}

Dot4Channel* by_sockets(Dot4Session* s, int primary, int secondary) {
    for (Dot4Channel& c : s->channels)
        if (c.in_use && c.primary == primary && c.secondary == secondary) return &c;
    return nullptr;
}

Dot4Channel* by_state(Dot4Session* s, int state) {
    for (Dot4Channel& c : s->channels)
        if (c.in_use && c.state == state) return &c;
    return nullptr;
}

Dot4Channel* by_primary(Dot4Session* s, int primary) {
    // The transaction channel is skipped, so a printer command that names its socket cannot open,
    // close or credit it.
    for (Dot4Channel& c : s->channels)
        if (c.in_use && &c != s->txn && c.primary == primary) return &c;
    return nullptr;
}

Dot4Channel* find_channel(Dot4Session* s, const Dot4Header&, const uint8_t* p, size_t n) {
    if (n < 1) return nullptr;
    uint8_t command = p[0];
    uint8_t base = command & 0x7F;
    bool with_sockets = base == DOT4_OPEN_CHANNEL || base == DOT4_CLOSE_CHANNEL ||
                        base == DOT4_CREDIT || base == DOT4_CREDIT_REQUEST;
    if (command & DOT4_REPLY) {
        // Replies carry a result at byte 1, which moves the sockets to bytes 2 and 3. Commands
        // have the primary socket at byte 1.
        if (with_sockets) return n >= 4 ? by_sockets(s, p[2], p[3]) : nullptr;
        return by_state(s, base);
    }
    if (with_sockets) return n >= 2 ? by_primary(s, p[1]) : nullptr;
    if (command == DOT4_INIT || command == DOT4_EXIT || command == DOT4_GET_SOCKET_ID ||
        command == DOT4_ERROR)
        return s->txn;
    return nullptr;
}

int error_code(const uint8_t* p, size_t n) {
    return n >= 4 ? int(p[3]) : int(DOT4_ERR_BAD_LENGTH);
}

// A reply packet from the pool onto the link; nothing is sent when the pool is empty.
void send_reply(Dot4Session* s, const uint8_t* payload, size_t n, uint8_t credit = 1) {
    // Unlike transact, this neither waits nor takes txn_lock, so a printer's command can be
    // answered while a transaction is pending.
    Dot4Record* r = dot4_packet_take();
    if (!r) return;
    r->length = int32_t(dot4_transaction(r->bytes, sizeof r->bytes, credit, payload, n));
    if (r->length == 0) {
        dot4_packet_put(r);
        return;
    }
    dot4_send_record(s, r);
}

void reply_credit(Dot4Session* s, const Dot4Channel* c, int result) {
    uint8_t p[] = {DOT4_CREDIT | DOT4_REPLY, uint8_t(result), uint8_t(c->primary),
                   uint8_t(c->secondary)};
    send_reply(s, p, sizeof p);
}

void reply_credit_request(Dot4Session* s, const Dot4Channel* c, int granted) {
    uint8_t p[6] = {DOT4_CREDIT_REQUEST | DOT4_REPLY, 0, uint8_t(c->primary),
                    uint8_t(c->secondary)};
    // The result byte stays 0 even when no credit is given; a grant of 0 tells the printer so.
    dot4_put16(p + 4, uint16_t(granted));
    send_reply(s, p, sizeof p);
}

void send_error(Dot4Session* s, int code) {
    uint8_t p[] = {DOT4_ERROR, 0, 0, uint8_t(code)};
    send_reply(s, p, sizeof p, 0);
}

// Sends the same command as plain_credit but does not wait for the answer, so it does not need a
// task or the transaction lock.
void send_credit(Dot4Session* s, const Dot4Channel* c, int credits) {
    uint8_t p[5] = {DOT4_CREDIT, uint8_t(c->primary), uint8_t(c->secondary)};
    dot4_put16(p + 3, uint16_t(credits));
    send_reply(s, p, sizeof p);
}

void reply_init(Dot4Session* s, int revision) {
    uint8_t p[] = {DOT4_INIT | DOT4_REPLY, 1, uint8_t(revision)};
    send_reply(s, p, sizeof p);
}

void reply_exit(Dot4Session* s) {
    uint8_t p[] = {DOT4_EXIT | DOT4_REPLY, 0};
    send_reply(s, p, sizeof p);
}

void reply_open(Dot4Session* s, const Dot4Channel* c, int result) {
    uint8_t p[12] = {DOT4_OPEN_CHANNEL | DOT4_REPLY, uint8_t(result), uint8_t(c->primary),
                     uint8_t(c->secondary)};
    dot4_put16(p + 4, size_field(c->h2p));
    dot4_put16(p + 6, size_field(c->p2h));
    dot4_put16(p + 8, 0xFFFF);
    // Reports the owed credit without clearing it; the channel is const here, so that count is the
    // caller's to settle.
    dot4_put16(p + 10, uint16_t(c->owed));
    send_reply(s, p, sizeof p);
}

// Takes socket numbers instead of a channel, so a close can be answered when no channel record
// exists.
void reply_close(Dot4Session* s, int primary, int secondary, int result) {
    uint8_t p[] = {DOT4_CLOSE_CHANNEL | DOT4_REPLY, uint8_t(result), uint8_t(primary),
                   uint8_t(secondary)};
    send_reply(s, p, sizeof p);
}

} // namespace

// Entries are matched to Dot4Ops by position. Several slots share a signature, such as
// credit_request and credit, so a swap would compile unnoticed.
const Dot4Ops g_dot4_plain_ops = {
    plain_init,           dot4_exit_link,   plain_open_channel, plain_close_channel,
    plain_credit_request, get_service_name, get_socket_id,      plain_credit,
    find_channel,         error_code,       reply_credit,       reply_credit_request,
    send_error,           send_credit,      reply_init,         reply_exit,
    reply_open,           reply_close,
};

const Dot4Ops g_dot4_d4_ops = [] {
    // The plain table holds only constant function addresses, so it is complete before this copy
    // is made. Operations not replaced below, close and credit among them, stay shared.
    Dot4Ops ops = g_dot4_plain_ops;
    ops.init = d4_init;
    ops.open_channel = d4_open_channel;
    ops.credit_request = d4_credit_request;
    return ops;
}();
