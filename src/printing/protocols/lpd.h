// Line printer daemon: task "lpd" on TCP 515, one task per connection (at most 8). A
// receive-job command turns each of its data files into one print job of the queue's logical
// printer; queue-state commands answer one line; job removal is acknowledged without effect.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "io/stream.h"
#include "printing/jobs/jobs.h"

constexpr uint16_t LPD_PORT = 515;
constexpr int LPD_STACK = 4096;
constexpr int LPD_SLOTS = 8;
constexpr size_t LPD_NAME_SIZE = 32;         // queue, control and data file names (NUL included)
constexpr size_t LPD_COMMAND_LINE_MAX = 256; // longer command lines are cut (the rest skipped)
constexpr size_t LPD_CONTROL_TEXT_MAX = 127; // kept bytes of one control-file line
constexpr size_t LPD_BANNER_SIZE = 1024;
constexpr uint8_t LPD_ACK = 0;
constexpr uint8_t LPD_REFUSE = 255;

enum LpdState : int32_t {
    LPD_FREE = 0,
    LPD_CLOSED = 1,
    LPD_CONNECTED = 2,
    LPD_RCV_PRJOB = 3,    // within a receive-job command
    LPD_RCV_DATAFILE = 4, // a data file is being printed
};

// One connection's session, held on the task's stack.
struct LpdSession {
    Stream stream;
    int32_t state = LPD_CONNECTED;
    int last_byte = -1; // the command byte, later the byte that ended a data file
    int printer = -1;   // logical printer, -1 none
    int64_t count = 0;  // byte count announced for the current file
    char queue[LPD_NAME_SIZE] = {};
    char control_file[LPD_NAME_SIZE] = {};
    char data_file[LPD_NAME_SIZE] = {};
    uint16_t peer_port = 0;
    PrintJob* job = nullptr;
};

// ---- Service -------------------------------------------------------------------------------
// Registers the stream service "lpd" on TCP 515 (at most 8 connections).
void lpd_init();
// Task body: (Socket*, unused).
void lpd_task(intptr_t socket, intptr_t unused);

// ---- Session operations (the task's steps) ------------------------------------------------
// State CONNECTED, no printer, names empty, count 0.
void lpd_session_init(LpdSession* session);
// Ends a data file being printed (its job prints what came), hands back an unused record,
// closes the Stream and with it the connection.
void lpd_session_end(LpdSession* session);
// The command loop until the input ends or a command ends the session.
void lpd_session(LpdSession* session);
// One command (its byte in last_byte): 1 to go on, 0 to end the session.
int lpd_command(LpdSession* session);
// The control file up to its 0 byte: name, user and host to the current job. Returns 1.
int lpd_control_file(LpdSession* session);
// One data file as one job: 1 to go on, 0 to end the session.
int lpd_data_file(LpdSession* session);

// ---- Command line --------------------------------------------------------------------------
// One command line after its command byte: its first two words (bytes above the blank),
// each cut to LPD_NAME_SIZE - 1 characters.
struct LpdWords {
    int count = 0; // words found, 0 to 2
    char first[LPD_NAME_SIZE] = {};
    char second[LPD_NAME_SIZE] = {};
};
void lpd_split_words(const char* line, size_t length, LpdWords* words);
// The decimal count of a text: -1 when a character is not a digit or the value does not fit
// in 63 bits, 0 for an empty text.
int64_t lpd_parse_count(const char* text);

// ---- Control file --------------------------------------------------------------------------
// A control-file line as it arrives: its command letter and at most 127 following bytes, a
// byte that is not printable kept as '.'.
struct LpdControlLine {
    int letter = -1; // -1: nothing of the line yet
    bool complete = false;
    size_t length = 0;
    char text[LPD_CONTROL_TEXT_MAX + 1] = {};
};
// Adds one byte; 1 when it was the line's LF (the line is complete, `text` NUL-terminated),
// else 0. The next byte starts a new line.
int lpd_control_feed(LpdControlLine* line, uint8_t byte);
// Applies a complete line to the job: "N" its name, "P" its user, "H" its host.
void lpd_control_apply(const LpdControlLine* line, PrintJob* job);

// ---- Texts ---------------------------------------------------------------------------------
// The banner page in the printer language (1 PostScript, 2 Velmora, else plain text) as a
// 1024-byte heap Buffer; sender and date lines only when given, the size line only for a
// non-zero count. False when memory is short.
bool lpd_banner_page(Buffer* out, int language, const char* job_name, int64_t count,
                     const char* sender, const char* date);
// The queue-state line of a queue; the length (0 for an empty queue name).
int lpd_queue_state_text(char* buffer, size_t capacity, const char* queue, int printer);
// The "LPR slots" HTML table for mode 2 (nothing for another mode); the length.
int lpd_slots_page(char* buffer, size_t capacity, int mode);

// ---- Slot table ----------------------------------------------------------------------------
// Enters the session in the first free slot; -1 when none is free (it runs without one).
int lpd_slot_take(LpdSession* session);
void lpd_slot_free(int slot);
const char* lpd_state_name(int32_t state);
