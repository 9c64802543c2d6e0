// Port claim and job wrapping, and the printer status poll: the claim record of each printer
// port, claiming and releasing a port for a job, the writer that wraps a job's data for the
// printer, queue names, the start of the printing layer, the main-loop status poll with the
// printer events to subscribers, and the status texts. The one header other subsystems
// include from printing/lp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/kernel.h"
#include "base/buffer.h"
#include "runtime/events.h"

// ---- Port claim ----------------------------------------------------------------------------

constexpr int CLAIM_COUNT = 8;
constexpr int SEARCH_PAIRS = 16;
constexpr int32_t CLAIM_FREE = -1;
constexpr int32_t CLAIM_KERNEL = -2; // claimed outside any task (the main loop, tests)

// Open-mode bits of port_open, kept in PortClaim::mode.
constexpr uint32_t OPEN_TEST = 0x80000000;     // test whether the port could be claimed
constexpr uint32_t OPEN_ERRORS = 0x40000000;   // check the critical errors only
constexpr uint32_t OPEN_PHYSICAL = 0x10000000; // the index is a printer port (no wrapping)
constexpr uint32_t OPEN_BIDIRECTIONAL = 0x1;   // printer replies go back to the sender
constexpr uint32_t OPEN_BINARY_FLAGS = 0x2 | 0x4 | 0x8;
constexpr uint32_t OPEN_BINARY_PS = 0x10;

struct PortClaim {
    int32_t owner = CLAIM_FREE; // claiming task, CLAIM_FREE when the port is free
    uint8_t header_pending = 0;
    uint32_t mode = 0;
    uint16_t reported_status = 0; // last status word the status poll saw
    uint32_t printer = 0;         // logical printer that claimed the port
    int32_t line_position = 0;    // PostScript, ZPL and EPL filters
    uint32_t dump_offset = 0;
    uint8_t dump_line[16] = {};
    int32_t dump_fill = 0;
    uint8_t wrapping = 0;
    int32_t match_lengths[SEARCH_PAIRS] = {};
    int32_t label_row = 0; // DATAMAX filter
    int32_t job_id = -1;
    Ticks since = 0; // when the owner claimed the port
};

// Claim of printer port 0..7, null for any other index.
PortClaim* port_claim(int port);
// Every claim free, every reported status word 0.
void port_claims_reset();

// Status-page wrapping flags of a logical printer (set only while the device prints its own
// status page; no parameter names them).
enum LpPageFlag : uint8_t {
    LP_PAGE_DATAMAX = 0x1,
    LP_PAGE_ZPL = 0x2,
    LP_PAGE_EPL = 0x4,
    LP_PAGE_EPSON = 0x8,
};
uint8_t lp_page_flags(int printer);
void lp_set_page_flags(int printer, uint8_t flags);

// Start of the port side of the printing layer: port tables at the placeholder, claims free,
// port set-up (which starts the port tasks). The job table is loaded before (job_table_load).
void ports_init();
// Adds the claims to the ports' claim providers (reported status, owner, mode), once.
void lp_install_claims();

// The index on success, -1 refused.
int port_open(int index, uint32_t mode, int job_id);
// Trailer and release; physical non-zero: the index is a printer port. 0 when the port lost
// job data it had taken since the claim (the job did not print whole), else 1.
int port_close(int index, int physical);
// 1 when the claimed port has already lost job data it had taken, known without a flush.
int port_lost_data(int index, int physical);
// Wrapped write for a logical printer: 1 when the port accepted every piece, 0 otherwise.
// The caller's Buffer is released exactly once (by the port, by lp_write once its data was
// copied, or by the caller after 0); a Buffer handed on loses its flags.
int lp_write(int printer, Buffer* buffer, int32_t timeout);
// 1 when the claim of the logical printer's port is free.
int port_idle(int printer);
// How long the claim of the logical printer's port has been held (ticks), -1 while it is free.
Ticks port_held_for(int printer);
// Logical printer of a queue name ("lp1".."lp8", "LPT1".."LPT3", "COM1"), or -1.
int port_index_by_name(const char* name);
// Escape-coded text into bytes: a backslash and three decimal digits give one byte; every
// other byte stands for itself. Writes at most `capacity` bytes; returns the count.
size_t decode_escapes(uint8_t* destination, const char* text, size_t capacity);

// ---- Waiters for a printer port ------------------------------------------------------------

// A task whose job waits for a busy printer port. The waiters of a port queue in the order they
// came; while one waits, only the first may claim the port (port_open refuses every other
// task), so neither a later waiter nor a job that tries once (FTP, HTTP, mail, a status page)
// passes the waiting ones.
struct PortWaiter : Node {
    int task = -1;
    int port = -1;
};

// Queues the calling task at the end of the queue of the printer port that `index` leads to
// (the index is a printer port when `mode` has OPEN_PHYSICAL). An index that leads to no port
// queues nothing.
void port_wait_join(PortWaiter* waiter, int index, uint32_t mode);
// Leaves the queue. The first waiter's leaving wakes the next (EV_PORT_FREED) while the port
// is free.
void port_wait_leave(PortWaiter* waiter);
// Whether the waiter is first in its queue (a waiter not queued is).
bool port_wait_first(const PortWaiter* waiter);
// How many tasks wait for the printer port of a logical printer.
int port_waiting(int printer);

// ---- Printer status poll and printer events ------------------------------------------------

// Bits of the printer status word.
enum PrinterStatusBit : uint16_t {
    PST_PAPER_JAM = 0x1,
    PST_PAPER_EMPTY = 0x2,
    PST_TONER_LOW = 0x4,
    PST_COVER_OPEN = 0x8,
    PST_TONER_EMPTY = 0x10,
    PST_CASSETTE = 0x20,
    PST_WARMING_UP = 0x40,
    PST_OFFLINE = 0x80,
    PST_ENGINE_ERROR = 0x100,
    PST_NO_SELECT = 0x200,
    PST_INPUT_LOW = 0x400,
    PST_SERVICE_CALL = 0x4000,
    PST_MISC_ERROR = 0x8000,
};

// The port's receive ring held data: the port-data bit its owner's reads wait for.
constexpr uint32_t PRT_EVENT_DATA = EV_PORT_DATA;

struct PrtEvent {
    int32_t port;
    uint32_t status;
    uint32_t bits;
};

// A printer-event receiver with a task of its own, created by its first event. The objects
// are static: deleting one only says so on standard error.
class PrtNotSubscription {
  public:
    PrtNotSubscription(TaskEntry entry, const char* name, int stack_arg);
    virtual ~PrtNotSubscription();
    static void operator delete(void* object);
    // Queues the event (dropped when 8 are queued); creates or wakes the task.
    virtual void post(const PrtEvent& event);
    // The oldest queued event or null; valid until the next post.
    const PrtEvent* take();

    TaskEntry entry;
    const char* name;
    int stack_arg;
    int task_id = -1; // the task sets it back to -1 when it ends
    int wpos = 0;
    int rpos = 0;
    int count = 0;
    PrtEvent ring[9] = {};
};

using PrtSubscriberList = std::vector<PrtNotSubscription*>;
PrtSubscriberList* prt_subscribers(); // the one subscriber list
void prt_subscribe(PrtSubscriberList* list, PrtNotSubscription* subscriber);

// A change of a printer port's status word as the poll saw it.
struct PrinterStatusChange {
    int32_t port;
    uint16_t before; // the reported word until this change
    uint16_t status; // the new word
};
// Fired by the poll, with a `const PrinterStatusChange*`, for each change of a port's word
// before the subscribers get their event (the printer status mail listens).
extern EventList g_printer_status_changed;

// The main-loop pass: port service, data signals to claim owners, status changes.
void ports_status_poll();
// Grows with every status change of any port; starts at 1 and skips 0.
uint32_t prt_status_change_count();

// UI texts of the set bits from bit 0 up, joined by ","; a text only when it fits. Returns
// the word.
uint16_t status_bits_text(uint16_t word, char* buffer, size_t size);
// Mode 0: one line per printer port with its reported status. Returns the length.
int ports_status_text(char* buffer, size_t capacity, int mode);
// First printer port whose manufacturer contains "EPSON", -1 when none.
int epson_port_index();
