// The exchanges with the card: commands on the operator-command device, the request frame,
// the card's start-up and shutdown, and the status it keeps in the port.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "io/net.h"
#include "platform/platform.h"
#include "printing/ports/typeb/typeb_port.h"

namespace {

constexpr int32_t LOCK_TICKS = 1000;
// Each round waits at most COMMAND_STEP ticks, so an unanswered command ends after about 50 * 10 =
// 500 ticks, sooner when events cut waits short.
constexpr int COMMAND_ROUNDS = 50;
constexpr int32_t COMMAND_STEP = 10;
constexpr Ticks STATUS_BYTE_WAIT = 200;
constexpr int BUSY_TRIES = 6;
// The printer has this long to take a request frame and answer it.
constexpr Ticks REQUEST_WAIT = 300;
// Also a marker: open_device gives up early on a hard error only when called with this count.
constexpr int OPEN_TRIES = 120;
constexpr int CHANNEL_TRIES = 10;
constexpr Ticks STATUS_PERIOD = 100;
constexpr int SHUTDOWN_POLLS = 10;
constexpr size_t STATUS_MIN = 17;
constexpr size_t STATUS_MAX = 510;
constexpr size_t DEVICE_ID_OFFSET = 5;
constexpr size_t STATUS_OFFSET = 3;

// Commands of the operator-command device.
constexpr uint8_t CMD_READY = 6;
constexpr uint8_t CMD_IDENTIFY = 3;
constexpr uint8_t CMD_REQUEST = 0x14;
constexpr uint8_t CMD_ANSWER = 0x15;

// Guards the port's answer and its owner for one command. A request holds g_request_lock and takes
// this one inside it, once per command, so the request lock must not be taken while this one is
// held.
TaskLock g_command_lock;
TaskLock g_request_lock;

void sleep_ticks(Ticks ticks) {
    task_wait(0, int32_t(ticks));
}

// Stores the result of each try in *fd, so a failure leaves a negative value there. Callers pass a
// local and copy it to the port only on success.
bool open_device(const char* path, int tries, int* fd) {
    for (int k = 0; k < tries; ++k) {
        *fd = devio_open(path, O_RDWR | O_NONBLOCK);
        if (*fd >= 0) return true;
        // The long wait covers EAGAIN alone and ends on another error. With smaller counts each
        // error is retried, and even a single failed try costs the pause.
        if (errno != EAGAIN && tries == OPEN_TRIES) return false;
        sleep_ticks(100);
    }
    return false;
}

// Keeps the data of an answer that carries the "@BDC ST" status as the port's status text.
void keep_status(TypeBPort* t, const uint8_t* data, size_t length) {
    // The lower bound also keeps the 7-byte comparison at offset 3 inside the data.
    if (length < STATUS_MIN || length > STATUS_MAX) return;
    if (memcmp(data + STATUS_OFFSET, "@BDC ST", 7) != 0) return;
    // The three bytes before the text are dropped: an answer of 20 bytes gives 17 of text. The
    // clamp below leaves room for the terminator.
    size_t text = length - STATUS_OFFSET;
    if (text >= TYPEB_STATUS_SIZE) text = TYPEB_STATUS_SIZE - 1;
    memcpy(t->status_text, data + STATUS_OFFSET, text);
    t->status_text[text] = '\0';
    t->status_time = clock_ticks();
}

// Undoes the set-up of typeb_command. The owner is cleared before the lock is released, or it
// could wipe the owner set by the next command.
void end_command(TypeBPort* t) {
    if (t->fd_op >= 0) clr_readfds(net_dispatcher(), t->fd_op);
    t->answer_owner = -1;
    lock_release(&g_command_lock);
}

// Waits for the answer to the command just written: bounded by the rounds and, once only its
// status byte is missing, by the status wait.
int await_answer(TypeBPort* t, uint8_t* out, size_t cap, uint8_t* status) {
    Ticks start = clock_ticks();
    for (int round = 0; round < COMMAND_ROUNDS; ++round) {
        if (t->answer.state == ANSWER_COMPLETE) {
            if (t->answer.overflow) return -1; // more than the card may send: not taken
            size_t n = typeb_answer_usable(&t->answer);
            // The copy is cut at cap but the full usable length is returned, so a caller must
            // clamp the result before using it as a size.
            if (out && cap) memcpy(out, t->answer.data, n < cap ? n : cap);
            if (status) *status = t->answer.status;
            // Done for every completed command, so a status request refreshes the status text even
            // if its caller ignores the answer.
            keep_status(t, t->answer.data, n);
            return int(n);
        }
        task_wait(EV_TYPEB, COMMAND_STEP);
        // Time counts from the start of the wait, not from the arrival of the data. The command
        // then succeeds with length 0 and status 0, and `out` stays untouched.
        if (t->answer.state == ANSWER_STATUS && clock_ticks() - start > STATUS_BYTE_WAIT) {
            if (status) *status = 0;
            return 0;
        }
        if (t->answer.state != ANSWER_COMPLETE) {
            uint8_t state = 0;
            typeb_card_ioctl(t, TYPEB_GET_STATE, &state);
        }
    }
    return -1;
}

// Runs one frame with g_request_lock held: CMD_REQUEST announces it, the wait lasts until
// request_state leaves 1 and 2, and CMD_ANSWER fetches the reply. Early returns leave state and
// owner set; typeb_request clears them.
int typeb_request_locked(TypeBPort* t, const uint8_t data[3], uint8_t* out, size_t cap) {
    memcpy(t->frame.data, data, 3);
    t->frame.length = 3;
    t->request_owner = task_current_id();
    // Set before the command goes out, so that progress made while the command runs is not
    // overwritten.
    t->request_state = 1;
    uint8_t status = 0;
    // Only a busy status is retried, with 10 ticks between tries. A card still busy after the
    // sixth fails the TYPEB_DONE test below.
    for (int k = 0; k < BUSY_TRIES; ++k) {
        if (typeb_command(t, CMD_REQUEST, nullptr, 0, &status) < 0) return -1;
        if (status != TYPEB_BUSY) break;
        sleep_ticks(COMMAND_STEP);
    }
    if (status != TYPEB_DONE) return -1;
    // The deadline is fixed once, so wake-ups do not extend it: a task woken after 120 ticks waits
    // at most 180 more.
    Ticks deadline = clock_ticks() + REQUEST_WAIT;
    while (t->request_state == 1 || t->request_state == 2) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return -1; // the printer never answered the frame
        task_wait(EV_TYPEB, int32_t(left));
    }
    return typeb_command(t, CMD_ANSWER, out, cap, &status);
}

// Identification by the request frame (byte protocol): the printer's device ID.
void identify_by_frame(TypeBPort* t) {
    static const uint8_t kDeviceId[3] = {0x00, 0x00, 0x00};
    static const uint8_t kStatus[3] = {0x01, 0x00, 0x00};
    uint8_t answer[TYPEB_ANSWER_MAX];
    int n = typeb_request(t, kDeviceId, answer, sizeof answer);
    // Compared as int, so a failed request (-1) is not taken for a huge length. A short answer
    // leaves the previous ID in place.
    if (n > int(DEVICE_ID_OFFSET)) {
        size_t length = size_t(n) - DEVICE_ID_OFFSET;
        if (length >= DEVICE_ID_SIZE) length = DEVICE_ID_SIZE - 1;
        memcpy(t->raw_id, answer + DEVICE_ID_OFFSET, length);
        t->raw_id[length] = '\0';
        // Measured again because a zero byte inside the answer ends the ID early.
        t->raw_id_len = strlen(t->raw_id);
        scan_device_id(t);
    }
    // The answer is not used here; the request is made for the status text that await_answer keeps
    // on the way.
    typeb_request(t, kStatus, answer, sizeof answer);
}

// A command whose failure costs a pause before the next, as the card needs.
void command_or_pause(TypeBPort* t, uint8_t command) {
    uint8_t status = 0;
    if (typeb_command(t, command, nullptr, 0, &status) < 0) sleep_ticks(TICKS_PER_SECOND);
}

void start_bytes_mode(TypeBPort* t) {
    for (uint8_t c : {uint8_t(0x11), uint8_t(0x0B), uint8_t(7)})
        command_or_pause(t, c);
    identify_by_frame(t);
    for (uint8_t c : {uint8_t(7), uint8_t(6), uint8_t(0x0C)})
        command_or_pause(t, c);
    // Reads the identification text, so typeb_init_task must have filled t->info before this mode
    // starts.
    if (!strstr(t->info, "SPD0fast")) {
        uint8_t none = 0;
        typeb_card_ioctl(t, TYPEB_SLOW, &none);
    }
}

// Call with `connected` already set, since the task's loop ends at once without it. The task holds
// the bare port pointer, so the port must outlive it.
void start_status_task(TypeBPort* t) {
    t->status_task =
        task_create(typeb_status_task, 2048, reinterpret_cast<intptr_t>(t), 0, "epson_status");
}

// Opens the kernel's IEEE 1284.4 channels of the card; false when the control channel fails.
bool open_channels(TypeBPort* t, bool enabled_now) {
    // A card that was enabled just now gets 500 ticks before its first state request; one already
    // enabled goes on directly.
    if (enabled_now)
        for (int k = 0; k < 5; ++k)
            sleep_ticks(100);
    uint8_t state = 0;
    // Steps the card while bit 0 of its state is set, at most ten times. A failed state request
    // also ends the loop, and the control channel is tried in either case.
    for (int k = 0;
         k < SHUTDOWN_POLLS && typeb_card_ioctl(t, TYPEB_GET_STATE, &state) >= 0 && (state & 1);
         ++k) {
        uint8_t step = 0;
        typeb_card_ioctl(t, TYPEB_STEP, &step);
        sleep_ticks(100);
    }
    int fd = -1;
    // Only this channel is required. The mib and trap channels get up to ten tries each, and the
    // port goes on without them.
    if (!open_device(TYPEB_D4_CONTROL, 1, &fd)) return false;
    t->fd_control = fd;
    typeb_attach(t, &t->sock_control, fd, typeb_control_callback, true);
    if (open_device(TYPEB_D4_MIB, CHANNEL_TRIES, &fd)) {
        t->fd_mib = fd;
        typeb_attach(t, &t->sock_mib, fd, typeb_mib_callback, false);
    }
    if (open_device(TYPEB_D4_TRAP, CHANNEL_TRIES, &fd)) {
        t->fd_trap = fd;
        static const uint8_t kTrapReady[2] = {0xC2, 0x00};
        // The same two bytes follow each trap that typeb_trap_task reads.
        devio_write(fd, kTrapReady, sizeof kTrapReady);
        typeb_attach(t, &t->sock_trap, fd, typeb_trap_callback, true);
    }
    return true;
}

// The channels come first because the trap task runs only while fd_trap is open. `connected` waits
// for the identification, and the status task waits for `connected`.
void start_dot4_mode(TypeBPort* t, bool enabled_now) {
    if (!open_channels(t, enabled_now)) return;
    t->trap_task =
        task_create(typeb_trap_task, 2048, reinterpret_cast<intptr_t>(t), 0, "epson_trap");
    typeb_identify_dot4(t);
    t->connected = 1;
    start_status_task(t);
}

// The card's first steps: its devices, enabling it, and the identification.
bool open_card(TypeBPort* t, bool* enabled_now) {
    int fd = -1;
    if (!open_device(TYPEB_MNCMD, OPEN_TRIES, &fd)) return false;
    // Must be stored before the first typeb_card_ioctl, which refuses to work without fd_cmd.
    t->fd_cmd = fd;
    uint8_t byte = 0;
    typeb_card_ioctl(t, TYPEB_GET_CONTROL, &byte);
    typeb_card_ioctl(t, TYPEB_RESET, &byte);
    typeb_attach(t, &t->sock_cmd, fd, typeb_cmd_callback, true);
    if (!open_device(TYPEB_OPCMD, 1, &fd)) return false;
    t->fd_op = fd;
    typeb_attach(t, &t->sock_op, fd, typeb_op_callback, false);
    // Cleared so that a failed read counts as "not enabled" and the card is then enabled.
    byte = 0;
    typeb_card_ioctl(t, TYPEB_GET_CONTROL, &byte);
    *enabled_now = !(byte & TYPEB_CARD_ENABLED);
    if (*enabled_now) {
        byte |= TYPEB_CARD_ENABLED;
        typeb_card_ioctl(t, TYPEB_SET_CONTROL, &byte);
    }
    return true;
}

} // namespace

// The request works on a 32-bit word, of which the low 8 bits come back in *byte. On failure *byte
// keeps its value, so callers preset it with what a failure should mean.
int typeb_card_ioctl(TypeBPort* t, unsigned long request, uint8_t* byte) {
    if (t->fd_cmd < 0) return -1;
    int32_t word = byte ? *byte : 0;
    int result = devio_ioctl(t->fd_cmd, request, &word);
    if (result >= 0 && byte) *byte = uint8_t(word);
    return result;
}

// Sends one command byte and waits for its answer, returning the usable length or -1. It needs a
// running task, because it sleeps for the answer. On -1 *status is not written.
int typeb_command(TypeBPort* t, uint8_t command, uint8_t* out, size_t cap, uint8_t* status) {
    if (t->fd_op < 0 || task_current_id() < 0) return -1;
    if (!lock_take(&g_command_lock, LOCK_TICKS)) return -1;
    // Everything is prepared before the write: an old answer or a leftover event would otherwise
    // be taken for this command's, and a quick reply could find no owner.
    typeb_answer_reset(&t->answer);
    t->answer_owner = task_current_id();
    task_take_events(EV_TYPEB);
    set_readfds(net_dispatcher(), t->fd_op);
    int result = -1;
    if (devio_write(t->fd_op, &command, 1) == 1) result = await_answer(t, out, cap, status);
    end_command(t);
    return result;
}

// Refused unless card_mode is one of the two frame modes, so the mode must be set before the first
// request.
int typeb_request(TypeBPort* t, const uint8_t data[3], uint8_t* out, size_t cap) {
    if (t->card_mode != CARD_STATUS_ONLY && t->card_mode != CARD_BYTES) return -1;
    if (!lock_take(&g_request_lock, LOCK_TICKS)) return -1;
    int result = typeb_request_locked(t, data, out, cap);
    t->request_state = 0;
    t->request_owner = -1;
    lock_release(&g_request_lock);
    return result;
}

void typeb_init_task(intptr_t arg, intptr_t) {
    auto* t = reinterpret_cast<TypeBPort*>(arg);
    sleep_ticks(100);
    bool enabled_now = false;
    if (!open_card(t, &enabled_now)) {
        fprintf(stderr, "epson: card devices not available\n");
        return;
    }
    uint8_t info[TYPEB_INFO_SIZE] = {};
    uint8_t status = 0;
    int n = typeb_command(t, CMD_IDENTIFY, info, TYPEB_INFO_SIZE - 1, &status);
    if (n < 0) {
        fprintf(stderr, "epson: card identification failed\n");
        return;
    }
    sleep_ticks(50);
    // All three top bits must be set: 0xF0 passes, 0xC0 does not. Such a card skips the device ID
    // and only reports status.
    if ((status & 0xE0) == 0xE0) {
        t->card_mode = CARD_STATUS_ONLY;
        t->connected = 1;
        command_or_pause(t, CMD_READY);
        start_status_task(t);
        return;
    }
    // n can exceed the buffer given to typeb_command, so it is clamped again before the copy.
    size_t length = size_t(n) < TYPEB_INFO_SIZE - 1 ? size_t(n) : TYPEB_INFO_SIZE - 1;
    memcpy(t->info, info, length);
    t->info[length] = '\0';
    if (strstr(t->info, "d4") || strstr(t->info, "D4")) {
        t->card_mode = CARD_DOT4;
        start_dot4_mode(t, enabled_now);
        return;
    }
    // Set before start_bytes_mode, whose identification frames typeb_request would otherwise
    // refuse.
    t->card_mode = CARD_BYTES;
    // Connected once the device ID is in: the port daemon takes an ID that appears later
    // for a new printer and would shut the card down.
    start_bytes_mode(t);
    t->connected = 1;
    start_status_task(t);
}

void typeb_status_refresh(TypeBPort* t) {
    if (t->refreshing) return; // one refresh at a time; the others use its result
    t->refreshing = true;
    if (t->card_mode == CARD_DOT4) {
        SnmpOid oid;
        SnmpValue value;
        bool text = typeb_oid("1.3.6.1.4.1.1248.1.2.2.1.1.1.4.1", &oid) &&
                    typeb_mib_request(t, SNMP_PDU_GET, &oid, &value) == SNMP_NO_ERROR &&
                    value.type == SNMP_T_OCTETS && value.length >= 0;
        // A failed or unsuitable reply keeps the old text and its time; the status word below is
        // asked for separately.
        if (text) {
            size_t n = size_t(value.length) < TYPEB_STATUS_SIZE - 1 ? size_t(value.length)
                                                                    : TYPEB_STATUS_SIZE - 1;
            memcpy(t->status_text, value.bytes, n);
            t->status_text[n] = '\0';
            t->status_time = clock_ticks();
        }
        SnmpValue state;
        bool word = typeb_oid("1.3.6.1.2.1.25.3.5.1.2.1", &oid) &&
                    typeb_mib_request(t, SNMP_PDU_GET, &oid, &state) == SNMP_NO_ERROR &&
                    state.type == SNMP_T_OCTETS && state.length >= 1;
        // As in the other branch, 0x80 stands for a status that could not be read, and the status
        // still counts as known.
        t->status_word_cache = word ? typeb_status_word_mib(state.bytes[0]) : 0x80;
        t->status_known = true;
    } else {
        static const uint8_t kStatus[3] = {0x01, 0x00, 0x00};
        uint8_t answer[TYPEB_ANSWER_MAX];
        // Only the length of this answer is checked. The word comes from t->status_text, which
        // keep_status updates during the request.
        int n = typeb_request(t, kStatus, answer, sizeof answer);
        // A status that cannot be read shows as an error, never as ready.
        t->status_word_cache =
            n > int(STATUS_OFFSET) ? typeb_status_word_text(t->status_text) : 0x80;
        t->status_known = true;
    }
    t->refreshing = false;
}

void typeb_status_task(intptr_t arg, intptr_t) {
    auto* t = reinterpret_cast<TypeBPort*>(arg);
    while (t->connected) {
        typeb_status_refresh(t);
        // The wait doubles as the stop signal, so shutdown need not sit out the period.
        if (task_wait(EV_PORTS_STOP, int32_t(STATUS_PERIOD)) & EV_PORTS_STOP) break;
    }
    // Tells typeb_card_shutdown that there is no task left to signal.
    t->status_task = -1;
}

void typeb_card_shutdown(TypeBPort* t) {
    // Cleared first, so that the tasks woken below find their loops over.
    t->connected = 0;
    typeb_detach(&t->sock_trap, &t->fd_trap);
    typeb_detach(&t->sock_mib, &t->fd_mib);
    typeb_detach(&t->sock_control, &t->fd_control);
    if (t->trap_task >= 0) task_signal(t->trap_task, EV_TYPEB);
    if (t->status_task >= 0) task_signal(t->status_task, EV_PORTS_STOP);
    uint8_t byte = 0;
    typeb_card_ioctl(t, TYPEB_GET_CONTROL, &byte);
    byte = uint8_t(byte & ~TYPEB_CARD_ENABLED);
    typeb_card_ioctl(t, TYPEB_SET_CONTROL, &byte);
    // Waits for bit 0 of the state to be set, the reverse of the test in open_channels, for at
    // most ten pauses of 100 ticks.
    for (int k = 0; k < SHUTDOWN_POLLS; ++k) {
        uint8_t state = 0;
        if (typeb_card_ioctl(t, TYPEB_GET_STATE, &state) < 0 || (state & 1)) break;
        sleep_ticks(100);
    }
    for (unsigned long request : {TYPEB_STOP_1, TYPEB_RESET, TYPEB_STOP_3, TYPEB_GET_STATE}) {
        uint8_t none = 0;
        typeb_card_ioctl(t, request, &none);
    }
    // Detached last, because each card request above goes through fd_cmd.
    typeb_detach(&t->sock_cmd, &t->fd_cmd);
    typeb_detach(&t->sock_op, &t->fd_op);
}
