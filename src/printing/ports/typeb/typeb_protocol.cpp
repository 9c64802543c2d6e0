// The byte protocol of the Type-B card: operator-command answers read as they arrive, the
// card's answers to the printer's requests, and the request frame.
#include <cstring>

#include "printing/ports/typeb/typeb_port.h"

namespace {

// A first byte from 0x80 to 0x9F opens a long answer: two length bytes, the data, then a status
// byte. Any other byte with bit 7 set is a whole answer by itself.
constexpr uint8_t ANSWER_DATA_FIRST = 0x80;
constexpr uint8_t ANSWER_DATA_LAST = 0x9F;
// Only the top three bits of a status byte are kept, so 0xC5 is stored as 0xC0.
constexpr uint8_t STATUS_BITS = 0xE0;
constexpr uint8_t FRAME_START = 0x95;
constexpr uint8_t FRAME_END = 0x35;
constexpr uint8_t IDENT_START = 0x82;
constexpr uint8_t IDENT_STATUS = 0x22;

// All or nothing: when the bytes do not fit, nothing is written and 0 is returned, so a cut answer
// never goes out.
size_t put(uint8_t* out, size_t capacity, std::initializer_list<uint8_t> bytes) {
    if (bytes.size() > capacity) return 0;
    size_t n = 0;
    for (uint8_t b : bytes)
        out[n++] = b;
    return n;
}

} // namespace

const char TYPEB_IDENT_TEXT[] = "LOCALTALK-9,ETHER-0(NETW-0,APPLE-0,LPD-0,LANM-0),D4,GDI,RP300ma";
// The length excludes the terminating NUL. It must match the constant because the identification
// answer sizes its copy and its length byte from it.
static_assert(sizeof TYPEB_IDENT_TEXT - 1 == TYPEB_IDENT_LENGTH);

// The data buffer is not cleared; `have` says how much of it counts.
void typeb_answer_reset(TypeBAnswer* a) {
    a->state = ANSWER_WAIT_FIRST;
    a->status = 0;
    a->length = 0;
    a->have = 0;
    a->overflow = false;
}

// All progress lives in `a`, so an answer may be split over calls at any byte. The return value is
// how many bytes were used: bytes after a complete answer are left for the next one, and nothing
// more is taken until a reset.
size_t typeb_answer_feed(TypeBAnswer* a, const uint8_t* bytes, size_t n) {
    size_t used = 0;
    while (used < n && a->state != ANSWER_COMPLETE) {
        uint8_t b = bytes[used++];
        switch (a->state) {
        case ANSWER_WAIT_FIRST:
            if (!(b & 0x80)) break; // noise before an answer
            if (b >= ANSWER_DATA_FIRST && b <= ANSWER_DATA_LAST) {
                a->state = ANSWER_LENGTH_LOW;
            } else {
                a->status = b & STATUS_BITS;
                a->state = ANSWER_COMPLETE;
            }
            break;
        case ANSWER_LENGTH_LOW:
            a->length = b;
            a->state = ANSWER_LENGTH_HIGH;
            break;
        case ANSWER_LENGTH_HIGH:
            // The low byte comes first: 0x34 then 0x12 gives 0x1234. A zero length must skip the
            // data state, which counts a byte before it compares and would take the status byte
            // for data.
            a->length |= uint32_t(b) << 8;
            a->state = a->length == 0 ? ANSWER_STATUS : ANSWER_DATA;
            break;
        case ANSWER_DATA:
            // Only what the buffer holds is kept; the rest is read and dropped.
            if (a->have < TYPEB_ANSWER_MAX)
                a->data[a->have] = b;
            else
                a->overflow = true;
            // Dropped bytes are counted too, so the status byte is still found at the announced
            // length.
            if (++a->have == a->length) a->state = ANSWER_STATUS;
            break;
        case ANSWER_STATUS:
            a->status = b & STATUS_BITS;
            a->state = ANSWER_COMPLETE;
            break;
        default:
            break;
        }
    }
    return used;
}

size_t typeb_answer_usable(const TypeBAnswer* a) {
    // An answer that overflowed counts as unusable, even with a good status.
    if (a->state != ANSWER_COMPLETE || a->overflow) return 0;
    if (a->status != TYPEB_DONE && a->status != TYPEB_DONE_2) return 0;
    return a->have < TYPEB_ANSWER_MAX ? a->have : TYPEB_ANSWER_MAX;
}

size_t typeb_frame_bytes(const TypeBFrame* frame, uint8_t* out, size_t capacity) {
    // Longer frames are cut here, before the header is built, so the announced length and the
    // copied data agree.
    size_t length = frame->length < TYPEB_FRAME_DATA_MAX ? frame->length : TYPEB_FRAME_DATA_MAX;
    if (capacity < length + 4) return 0;
    out[0] = FRAME_START;
    out[1] = uint8_t(length & 0xFF);
    out[2] = uint8_t(length >> 8);
    memcpy(out + 3, frame->data, length);
    out[3 + length] = FRAME_END;
    return length + 4;
}

size_t typeb_request_answer(uint8_t request, const TypeBFrame* frame, uint8_t* out, size_t capacity,
                            int* effect) {
    *effect = REQ_EFFECT_NONE;
    switch (request) {
    case 0x01:
        return put(out, capacity, {0x91, 0x00, 0x00, 0x31});
    case 0x02: {
        if (capacity < TYPEB_IDENT_LENGTH + 4) return 0;
        out[0] = IDENT_START;
        // One byte carries the whole length (63) and the high byte is fixed at 0, so the text must
        // stay below 256 bytes.
        out[1] = uint8_t(TYPEB_IDENT_LENGTH);
        out[2] = 0;
        memcpy(out + 3, TYPEB_IDENT_TEXT, TYPEB_IDENT_LENGTH);
        out[3 + TYPEB_IDENT_LENGTH] = IDENT_STATUS;
        return TYPEB_IDENT_LENGTH + 4;
    }
    case 0x14:
        *effect = REQ_EFFECT_ANSWER_READY;
        return put(out, capacity, {0x94, 0x00, 0x00, 0x34});
    case 0x15:
        *effect = REQ_EFFECT_FRAME_TAKEN;
        return typeb_frame_bytes(frame, out, capacity);
    default:
        // Other requests are echoed in one byte with the top two bits set: 0x23 gives 0xE3.
        return put(out, capacity, {uint8_t(0xC0 | (request & 0x3F))});
    }
}
