// Binary PostScript and TBCP on a printer port: the set-up and return texts sent when a job
// with a binary-protocol flag starts and ends, the quoting of job data on its way to the port,
// and the reply filter that takes the quoting off the printer's answers.
#include <cstdlib>
#include <cstring>

#include "printing/ports/ports_internal.h"

namespace {

constexpr uint32_t FLAG_LEVEL1 = 0x2;
constexpr uint32_t FLAG_LEVEL2 = 0x4;
constexpr uint32_t FLAG_TBCP = 0x8;
constexpr uint8_t QUOTE = 0x01;
constexpr uint8_t QUOTED_BIT = 0x40;
constexpr uint8_t END_OF_JOB = 0x04;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t ALWAYS_QUOTED = 0x1C;
constexpr intptr_t ROOM_PER_BYTE = 16; // the most one input byte can produce, with margin

// The universal exit sequence.
constexpr char UEL[] = "\x1b%-12345X";
constexpr int UEL_LENGTH = sizeof UEL - 1;

#define CR "\r"
constexpr char LEVEL1_SETUP[] =
    "%!PS-Adobe-3.0 ExitServer" CR "%%Title: (Set up Binary Protocol - Level 1)" CR
    "%%EndComments" CR "%%BeginExitServer: 0" CR "serverdict begin 0 exitserver" CR
    "%%EndExitServer" CR "statusdict begin" CR "/setsoftwareiomode known {100 setsoftwareiomode}" CR
    "end" CR "%EOF" CR;
constexpr char LEVEL1_RETURN[] =
    "%!PS-Adobe-3.0 ExitServer" CR "%%Title: (Return to Standard Protocol - Level 1)" CR
    "%%EndComments" CR "%%BeginExitServer: 0" CR "serverdict begin 0 exitserver" CR
    "%%EndExitServer" CR "statusdict begin" CR "/setsoftwareiomode known {0 setsoftwareiomode}" CR
    "end" CR "%EOF" CR;
constexpr char LEVEL2_SETUP[] =
    "%!PS-Adobe-3.0" CR "%%Title: (Set up Binary Protocol - Level 2)" CR "%%EndComments" CR
    "currentsysparams" CR "/CurInputDevice 2 copy known {" CR "get % (%Device%)" CR
    "<</Protocol /Binary>> setdevparams" CR "}{" CR "pop pop" CR "} ifelse" CR "%EOF" CR;
constexpr char LEVEL2_RETURN[] =
    "%!PS-Adobe-3.0" CR "%%Title: (Set up Standard Protocol - Level 2)" CR "%%EndComments" CR
    "currentsysparams" CR "/CurInputDevice 2 copy known {" CR "get % (%Device%)" CR
    "<</Protocol /Normal /Interpreter /PostScript>> setdevparams" CR "}{" CR "pop pop" CR
    "} ifelse" CR "%EOF" CR;
#undef CR
constexpr char TBCP_SETUP[] = "\x1b%-12345X\x01M";

// Reply decoding state of each printer port index, shared by every decoder of that index.
int32_t g_uel_position[PORT_COUNT];
int32_t g_reply_mode[PORT_COUNT];
uint8_t g_quote_pending[PORT_COUNT];

enum ReplyMode : int32_t {
    REPLY_PLAIN = 0,
    REPLY_AFTER_UEL = 1,
    REPLY_TBCP = 2,
};

struct TbcpDecoder : ReplyFilter {
    int port;
};

void decoder_nop(ReplyFilter*) {}
// The decoders are records of this unit, one per port index: a port object that goes without a
// disconnect leaves nothing behind.
void decoder_destroy(ReplyFilter*) {}

const ReplyFilterOps g_decoder_ops = {tbcp_decode, decoder_nop, decoder_destroy};
TbcpDecoder g_decoders[PORT_COUNT];

bool quoted(uint8_t byte, uint32_t flags) {
    if (byte == ALWAYS_QUOTED) return true;
    if (!(flags & FLAG_TBCP)) return false;
    switch (byte) {
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x11:
    case 0x13:
    case 0x14:
    case 0x1B:
        return true;
    default:
        return false;
    }
}

// A record that views constant text; releasing it frees nothing.
Buffer text_record(const char* text, size_t length) {
    auto* bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    return Buffer{bytes, static_cast<intptr_t>(length), static_cast<intptr_t>(length), bytes, 0};
}

// The first binary-protocol flag of an open mode, in the order level 1, level 2, TBCP.
uint32_t first_flag(uint32_t mode) {
    for (uint32_t flag : {FLAG_LEVEL1, FLAG_LEVEL2, FLAG_TBCP})
        if (mode & flag) return flag;
    return 0;
}

bool has_decoder(const PeripheralIO* p) {
    for (const ReplyFilter* f : p->filters)
        if (f && f->ops == &g_decoder_ops) return true;
    return false;
}

// The decoder's growing output block.
struct Output {
    uint8_t* block;
    intptr_t size;
    intptr_t length = 0;

    bool room() {
        if (size - length >= ROOM_PER_BYTE) return true;
        intptr_t bigger = size * 2 > length + ROOM_PER_BYTE ? size * 2 : length + ROOM_PER_BYTE;
        auto* grown = static_cast<uint8_t*>(malloc(static_cast<size_t>(bigger)));
        if (!grown) return false;
        memcpy(grown, block, static_cast<size_t>(length));
        free(block);
        block = grown;
        size = bigger;
        return true;
    }
    void put(uint8_t byte) { block[length++] = byte; }
};

// One received byte through the decoder state of port p.
void decode_byte(int p, uint8_t x, Output* out) {
    int32_t& position = g_uel_position[p];
    if (x == ESC) {
        position = 1; // bytes held back by a match under way are dropped
        return;
    }
    if (position > 0) {
        if (x == static_cast<uint8_t>(UEL[position])) {
            if (++position == UEL_LENGTH) {
                position = 0;
                g_reply_mode[p] = REPLY_AFTER_UEL;
            }
            return;
        }
        for (int k = 0; k < position; ++k)
            out->put(static_cast<uint8_t>(UEL[k]));
        out->put(x);
        position = 0;
        return;
    }
    if (x == QUOTE) {
        g_quote_pending[p] = 1;
        return;
    }
    if (x == END_OF_JOB) {
        int owner = port_claim_owner(p);
        if (owner >= 0) task_signal(owner, EV_TBCP);
        return;
    }
    if (g_reply_mode[p] == REPLY_AFTER_UEL) {
        if (x == 'M') {
            g_reply_mode[p] = REPLY_TBCP;
            g_quote_pending[p] = 0;
            return;
        }
        g_reply_mode[p] = REPLY_PLAIN;
        if (g_quote_pending[p]) {
            g_quote_pending[p] = 0;
            out->put(QUOTE);
        }
        out->put(x);
        return;
    }
    if (g_quote_pending[p]) {
        g_quote_pending[p] = 0;
        out->put(static_cast<uint8_t>(x & ~QUOTED_BIT));
        return;
    }
    out->put(x);
}

} // namespace

Buffer* tbcp_encode(Buffer* result, const Buffer* source, uint32_t flags) {
    *result = Buffer{};
    if (!source || source->length <= 0 || !source->data) return result;
    size_t size = static_cast<size_t>(source->length) * 2;
    auto* block = static_cast<uint8_t*>(malloc(size));
    if (!block) return result;
    size_t n = 0;
    for (intptr_t k = 0; k < source->length; ++k) {
        uint8_t byte = source->data[k];
        if (quoted(byte, flags)) {
            block[n++] = QUOTE;
            block[n++] = static_cast<uint8_t>(byte | QUOTED_BIT);
        } else {
            block[n++] = byte;
        }
    }
    *result = Buffer{block, static_cast<intptr_t>(n), static_cast<intptr_t>(size), block, BUF_HEAP};
    return result;
}

void tbcp_decode(ReplyFilter* filter, Buffer* record) {
    int p = static_cast<TbcpDecoder*>(filter)->port;
    if (p < 0 || p >= PORT_COUNT || !record || record->length < 1 || !record->data) return;
    Output out{static_cast<uint8_t*>(malloc(static_cast<size_t>(record->length) * 2)),
               record->length * 2};
    if (!out.block) return;
    for (intptr_t k = 0; k < record->length; ++k) {
        if (!out.room()) {
            free(out.block); // memory short: the bytes pass on undecoded
            return;
        }
        decode_byte(p, record->data[k], &out);
    }
    buffer_release(record);
    *record = Buffer{out.block, out.length, out.size, out.block, BUF_HEAP};
}

ReplyFilter* tbcp_decoder_new(int port) {
    if (port < 0 || port >= PORT_COUNT) return nullptr;
    TbcpDecoder* decoder = &g_decoders[port];
    decoder->ops = &g_decoder_ops;
    decoder->port = port;
    return decoder;
}

void tbcp_state_reset() {
    for (int p = 0; p < PORT_COUNT; ++p) {
        g_uel_position[p] = 0;
        g_reply_mode[p] = REPLY_PLAIN;
        g_quote_pending[p] = 0;
    }
}

Buffer protocol_setup_record(uint32_t flag) {
    switch (flag) {
    case FLAG_LEVEL1:
        return text_record(LEVEL1_SETUP, sizeof LEVEL1_SETUP - 1);
    case FLAG_LEVEL2:
        return text_record(LEVEL2_SETUP, sizeof LEVEL2_SETUP - 1);
    case FLAG_TBCP:
        return text_record(TBCP_SETUP, sizeof TBCP_SETUP - 1);
    default:
        return Buffer{};
    }
}

Buffer protocol_return_record(uint32_t flag) {
    switch (flag) {
    case FLAG_LEVEL1:
        return text_record(LEVEL1_RETURN, sizeof LEVEL1_RETURN - 1);
    case FLAG_LEVEL2:
        return text_record(LEVEL2_RETURN, sizeof LEVEL2_RETURN - 1);
    case FLAG_TBCP:
        return text_record(UEL, UEL_LENGTH);
    default:
        return Buffer{};
    }
}

void protocol_setup_send(PeripheralIO* p, int handle, int port) {
    if (!p || port < 0 || port >= PORT_COUNT) return;
    uint32_t flag = first_flag(port_claim_mode(port));
    if (!flag) return;
    if (flag == FLAG_TBCP) g_reply_mode[port] = REPLY_AFTER_UEL;
    if (!has_decoder(p)) port_add_filter(p, tbcp_decoder_new(port));
    // Each write gets its own view of the constant text: a driver may keep the record.
    Buffer record = protocol_setup_record(flag);
    p->write(handle, &record, 0);
}

void protocol_return_send(PeripheralIO* p, int handle, int port) {
    if (!p || port < 0 || port >= PORT_COUNT) return;
    uint32_t flag = first_flag(port_claim_mode(port));
    if (!flag) return;
    Buffer record = protocol_return_record(flag);
    p->write(handle, &record, 0);
}
