// The PJL status session of a printer port: it asks a PJL printer for its configuration and
// status, switches on its unsolicited status, reads the replies from the port's reverse channel
// and keeps what they say (status word, panel text, page counts, firmware texts, serial and
// asset numbers, memory, toner and the tray, output, paper and media tables). Other subsystems
// read it through the port's control codes (pjl_port_control) and the few readers below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text_out.h"
#include "kernel/kernel.h"
#include "printing/ports/ports_internal.h"

constexpr size_t PJL_REPLY_MAX = 8192;
constexpr size_t PJL_TEXT_SIZE = 64;
constexpr size_t PJL_ASSET_MAX = 16;
constexpr size_t PJL_DISPLAY_SIZE = 512;
constexpr int PJL_QUEUE_SIZE = 64;
constexpr int PJL_JOB_SLOTS = 16;
// Requests of one send stop being added once the text is longer than this.
constexpr size_t PJL_SEND_LIMIT = 128;

// Request codes (one "@PJL ..." line each).
enum PjlRequest : uint8_t {
    PJL_REQ_CONFIG = 1,
    PJL_REQ_USTATUS_DEVICE = 2,
    PJL_REQ_USTATUS_PAGE = 3,
    PJL_REQ_PAGECOUNT = 4,
    PJL_REQ_USTATUS_JOB = 5,
    PJL_REQ_STATUS = 6,
    PJL_REQ_MCONFIG = 7,
    PJL_REQ_ASSET = 8,
    PJL_REQ_SET_ASSET = 9,
    PJL_REQ_TONER_CAPACITY = 10,
    PJL_REQ_TRAY_STATUS = 11,
    PJL_REQ_VARIABLES = 12,
    PJL_REQ_MVARIABLES = 13,
    PJL_REQ_USTATUS_OFF = 14,
};

// Control codes the session answers (the port's control offers every code to it first).
enum PjlControlCode : int {
    PJL_CODE_STATUS_WORD = 2,
    PJL_CODE_STATUS_CODE = 30,
    PJL_CODE_DISPLAY = 31,
    PJL_CODE_ONLINE = 32,
    PJL_CODE_PAGE_COUNT = 33,
    PJL_CODE_DISPLAY_LINES = 34,
    PJL_CODE_DISPLAY_CHARS = 35,
    PJL_CODE_MEMORY = 81,
    PJL_CODE_SERIAL = 87,
    PJL_CODE_FIRMWARE = 88,
    PJL_CODE_ENGINE = 89,
    PJL_CODE_TONER_LEFT = 90,
    PJL_CODE_TONER_CAPACITY = 91,
    PJL_CODE_ASSET = 92,
    PJL_CODE_SET_ASSET = 93,
};

struct PjlDisplayLine {
    int32_t length;
    char text[PJL_DISPLAY_SIZE];
};

// A ring of request codes.
struct PjlQueue {
    uint8_t code[PJL_QUEUE_SIZE];
    int32_t head;
    int32_t count;
};

struct PJL_Parser {
    ReplyFilter filter; // first: the port's filter list points here
    int32_t collecting;
    int32_t reply_length;
    char reply[PJL_REPLY_MAX + 1];
    PeripheralIO* port;
    uint8_t full;
    int32_t page_counter;
    int32_t tracked_job_pages;
    int32_t untracked_pages;
    int32_t memory;
    char firmware[PJL_TEXT_SIZE];
    char serial[PJL_TEXT_SIZE];
    char asset[PJL_ASSET_MAX + 1];
    char engine[PJL_TEXT_SIZE];
    int32_t black_toner;
    int32_t waste_toner;
    int32_t toner_capacity;
    int32_t status_code;
    int32_t status_code2;
    uint16_t status_word;
    uint8_t online;
    int32_t in_tray_count;
    char* in_trays;
    char* in_tray_status;
    int32_t out_tray_count;
    char* out_trays;
    int32_t paper_count;
    char* papers;
    int32_t media_type_count;
    char* mvariables;
    char* variables;
    int32_t display_chars;
    int32_t display_lines;
    PjlDisplayLine display[2];
    PjlDisplayLine display2[2];
    uint8_t configured;
    PjlQueue queue;
    PjlQueue backup;
    // Jobs the printer reported started and not yet ended, oldest first, by job id: a job
    // record the job table hands to a new job meanwhile is never written to.
    uint32_t tracked[PJL_JOB_SLOTS];
    int32_t tracked_head;
    int32_t tracked_count;
    // A session lives in its port's slot for the daemon's life; a reconnect starts it over
    // with a new generation, and a task "pjld" of an older generation ends.
    uint32_t generation;
    uint8_t detached;
};

// Page arithmetic on printer-supplied counts: a + b held to the 32-bit range.
inline int32_t pjl_sat_add(int32_t a, int32_t b) {
    int64_t sum = int64_t(a) + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

// ---- Session life -----------------------------------------------------------------------
// Initialises the session on a port (null port: a session that only reads replies, for tests),
// installs it as the port's receive filter, queues the start-up requests and starts "pjld".
void pjl_session_create(PJL_Parser* s, PeripheralIO* port, int full);
// A new heap session on a port (the port daemon's factory); null when memory is short.
PJL_Parser* pjl_session_new(PeripheralIO* port, int full);
// Frees the heap texts of a session (not the session).
void pjl_session_clear(PJL_Parser* s);
// Registers the session with the port daemon (feature registry).
void pjl_install();

// ---- Requests ---------------------------------------------------------------------------
// Queues a request unless it is waiting already.
void pjl_queue_request(PJL_Parser* s, uint8_t code);
bool pjl_request_queued(const PJL_Parser* s, uint8_t code);
// The request text of every queued request between two universal exits; the length, the
// queue emptied of what went into the text.
size_t pjl_request_text(PJL_Parser* s, char* out, size_t size);
// Sends every queued request in one write; 1 when the queue is empty afterwards.
int pjl_request(PJL_Parser* s);

// ---- Replies ----------------------------------------------------------------------------
// Takes one chunk of received bytes.
void pjl_receive(PJL_Parser* s, const uint8_t* data, size_t length);
// The printer status word bits of one PJL device status code.
uint16_t pjl_code_bits(int32_t code);
// Ticks of the last tray status answer that carried a table (shared by every session).
Ticks pjl_last_tray_answer();
// The value of a key in a reply text ("KEY = value" at a line start), or null.
const char* pjl_value(const char* text, const char* key);

// ---- Readers ----------------------------------------------------------------------------
int pjl_port_control(PJL_Parser* s, int handle, int code, intptr_t arg);
// Get-next on the session's tray and media objects of enterprise 9683.43 (port and row
// indices): 0 with the next name and value, 2 for a port outside 1 to 8, -1 when the
// session has no answer (the agent's generic get-next then serves).
int pjl_mib_get_next(SnmpOid* oid, SnmpValue* value);
// An asset number the printer may be sent inside a quoted PJL value: at most 16 printable
// ASCII characters, no double quote.
bool pjl_asset_number_ok(const char* text, size_t length);
int pjl_table_html(PJL_Parser* s, TextOut& out, const char* table);
int pjl_table_text(PJL_Parser* s, char* out, size_t size, const char* table, const char* separator);
int pjl_media_type(PJL_Parser* s, int n, char* buffer, size_t size);
int pjl_media_weight(PJL_Parser* s, int n, char* buffer, size_t size);
// Cell (row, column) of a kept table text into buffer; its length, or -1 when missing or too long.
int pjl_table_cell(const char* table, int row, int column, char* buffer, size_t size);
