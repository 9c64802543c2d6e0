// The control codes a port's PJL status session answers, and the asset number check.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "printing/jobs/jobs.h"
#include "printing/status/pjl.h"

namespace {

// Turns a control code into an answer from the session's kept fields and tables, written through
// the address in arg as a 32-bit number or as a text with its length. pjl_port_control hands codes
// it has no case for to tray_code, where the last digit is the tray. A result of -1 means no
// answer. Setting the asset number and asking for a tray level can also send requests, and the
// level may hold the calling task until the printer replies.
constexpr int DISPLAY_LINE_FIRST = 36;
constexpr int DISPLAY2_LINE_FIRST = 38;
constexpr Ticks TRAY_FRESH_TICKS = 100;
constexpr Ticks TRAY_WAIT_TICKS = 300;
constexpr int32_t TRAY_WAIT_STEP = 10;
constexpr int CAPACITY_DIGITS_MAX = 14;
constexpr int32_t LEVEL_SOME = 253;
constexpr int32_t UNKNOWN = -2;

int put_number(intptr_t arg, int32_t value) {
    if (!arg) return -1;
    *reinterpret_cast<int32_t*>(arg) = value;
    return 0;
}

// A text answer: at most size bytes with the NUL; the length goes to the argument's second word.
int put_text(intptr_t arg, const char* text) {
    auto* out = reinterpret_cast<PortTextBuffer*>(arg);
    if (!out || !out->text || out->size == 0) return -1;
    int n = snprintf(out->text, out->size, "%s", text);
    size_t length = n < 0 ? 0 : static_cast<size_t>(n);
    // size goes in as the room and comes out as the length, so a caller sets it again before
    // reuse: room 4 for "READY" stores "REA" and leaves 3.
    out->size = length < out->size ? length : out->size - 1;
    return 0;
}

// Pages to add to the printer's own counter: those of the oldest job still tracked, or the
// untracked pages when no job is. A job already gone from the job table counts 0.
int32_t pages_now(const PJL_Parser* s) {
    if (s->tracked_count == 0) return s->untracked_pages;
    const PrintJob* job = job_find(s->tracked[s->tracked_head]);
    return job ? job->pages : 0;
}

int page_count(const PJL_Parser* s, intptr_t arg) {
    if (s->page_counter == 0) return -1;
    return put_number(arg, pjl_sat_add(s->page_counter, pages_now(s)));
}

int display_line(const PJL_Parser* s, int code, intptr_t arg) {
    bool second = code >= DISPLAY2_LINE_FIRST;
    int line = code - (second ? DISPLAY2_LINE_FIRST : DISPLAY_LINE_FIRST);
    if (line + 1 > s->display_lines) return -1;
    return put_text(arg, second ? s->display2[line].text : s->display[line].text);
}

int display_text(const PJL_Parser* s, intptr_t arg) {
    char text[2 * PJL_DISPLAY_SIZE + 2];
    snprintf(text, sizeof text, "%s/%s", s->display[0].text, s->display[1].text);
    return put_text(arg, text);
}

int toner_left(const PJL_Parser* s, intptr_t arg) {
    if (s->black_toner < 0) return put_number(arg, s->toner_capacity);
    // Multiplied before the division, in 64 bits: 35 percent of 6000 gives 2100, where dividing
    // first would give 0. A negative level does not get here; the full capacity is answered for
    // it.
    int64_t left = int64_t(s->black_toner) * s->toner_capacity / 100;
    return put_number(arg, static_cast<int32_t>(left > INT32_MAX ? INT32_MAX : left));
}

int set_asset(PJL_Parser* s, intptr_t arg) {
    auto* in = reinterpret_cast<PortTextBuffer*>(arg);
    if (!in || !in->text) return -1;
    size_t n = strnlen(in->text, in->size);
    if (n > PJL_ASSET_MAX) n = PJL_ASSET_MAX;
    // The number goes out inside a quoted PJL value: nothing may end the quote or the line.
    if (!pjl_asset_number_ok(in->text, n)) return -1;
    // Cleared over all 17 bytes, so a 16-character number keeps its NUL. The new number stays
    // here, and its request in the queue, when -1 is returned below.
    memset(s->asset, 0, sizeof s->asset);
    memcpy(s->asset, in->text, n);
    pjl_queue_request(s, PJL_REQ_SET_ASSET);
    pjl_request(s);
    // Sent, even when other requests still wait behind it.
    return pjl_request_queued(s, PJL_REQ_SET_ASSET) ? -1 : 0;
}

int in_tray_cell(const PJL_Parser* s, int code, intptr_t arg) {
    int row = code % 10;
    if (row >= s->in_tray_count) return -1;
    char cell[PJL_TEXT_SIZE] = "";
    pjl_table_cell(s->in_trays, row, 0, cell, sizeof cell);
    return put_text(arg, cell);
}

int in_tray_name(const PJL_Parser* s, int code, intptr_t arg) {
    int tray = code % 10;
    if (tray >= s->in_tray_count) return -1;
    char name[PJL_TEXT_SIZE];
    if (tray == 0)
        snprintf(name, sizeof name, "Bulk feeder");
    else
        snprintf(name, sizeof name, "Cassette %d", tray);
    return put_text(arg, name);
}

// Codes 122 and 132 answer alike, as only the last digit counts.
int out_tray(const PJL_Parser* s, int code, intptr_t arg) {
    int tray = code % 10;
    if (tray >= s->out_tray_count) return -1;
    char item[PJL_TEXT_SIZE] = "";
    pjl_table_cell(s->out_trays, tray, -1, item, sizeof item);
    return put_text(arg, item);
}

int in_tray_capacity(const PJL_Parser* s, int code, intptr_t arg) {
    char cell[CAPACITY_DIGITS_MAX + 1];
    int capacity = 0;
    bool found = pjl_table_cell(s->in_trays, code % 10, 3, cell, sizeof cell) >= 0 &&
                 sscanf(cell, "%d", &capacity) == 1;
    // A missing tray, a cell over 14 characters or one without a number is answered with -2 and a
    // result of success.
    return put_number(arg, found ? capacity : UNKNOWN);
}

// The tray table is asked for again when older than a second; the caller waits for the answer.
int in_tray_level(PJL_Parser* s, int code, intptr_t arg) {
    int result = -1;
    Ticks asked = pjl_last_tray_answer();
    if (clock_ticks() - asked > TRAY_FRESH_TICKS) {
        pjl_queue_request(s, PJL_REQ_PAGECOUNT);
        pjl_queue_request(s, PJL_REQ_TRAY_STATUS);
        result = pjl_request(s) ? 0 : -1;
        Ticks start = clock_ticks();
        // Outside a task nothing may wait, so the kept table serves at once; in a task the wait
        // ends after 300 ticks even if the printer stays silent.
        while (task_current_id() >= 0 && pjl_last_tray_answer() == asked &&
               clock_ticks() - start < TRAY_WAIT_TICKS)
            task_wait(0, TRAY_WAIT_STEP);
    }
    int tray = code % 10;
    // arg is not written here: the result is 0 if the requests just went out and emptied the
    // queue, otherwise -1.
    if (tray >= s->in_tray_count) return result;
    char cell[PJL_TEXT_SIZE];
    int32_t level = UNKNOWN;
    // "EMPTY" in any letter case gives 0, another text gives 253, and a missing cell leaves -2.
    if (pjl_table_cell(s->in_tray_status, tray, 3, cell, sizeof cell) >= 0)
        level = strcasecmp(cell, "EMPTY") == 0 ? 0 : LEVEL_SOME;
    return put_number(arg, level);
}

int tray_code(PJL_Parser* s, int code, intptr_t arg) {
    if (code >= 100 && code <= 103) return in_tray_cell(s, code, arg);
    if (code >= 110 && code <= 113) return in_tray_name(s, code, arg);
    if ((code >= 120 && code <= 123) || (code >= 130 && code <= 133)) return out_tray(s, code, arg);
    if (code >= 140 && code <= 143) return in_tray_capacity(s, code, arg);
    if (code >= 150 && code <= 153) return in_tray_level(s, code, arg);
    return -1;
}

} // namespace

bool pjl_asset_number_ok(const char* text, size_t length) {
    if (!text || length > PJL_ASSET_MAX) return false;
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // CR and LF fall below 0x20, so neither can end the PJL line; an empty text passes.
        if (c < 0x20 || c > 0x7E || c == '"') return false;
    }
    return true;
}

int pjl_port_control(PJL_Parser* s, int, int code, intptr_t arg) {
    if (!s || s->detached) return -1;
    switch (code) {
    case PJL_CODE_STATUS_WORD:
        return put_number(arg, s->status_word);
    case PJL_CODE_STATUS_CODE: {
        char text[16];
        // Padded to at least five places, so 123 goes out with two leading spaces.
        snprintf(text, sizeof text, "%5d", s->status_code);
        return put_text(arg, text);
    }
    case PJL_CODE_DISPLAY:
        return display_text(s, arg);
    case PJL_CODE_ONLINE:
        return put_text(arg, s->online ? "TRUE" : "FALSE");
    case PJL_CODE_PAGE_COUNT:
        return page_count(s, arg);
    case PJL_CODE_DISPLAY_LINES:
        // Text in the first line of display2 means both displays are in use: 2 lines are then
        // reported as 4.
        return put_number(arg, s->display2[0].text[0] ? 2 * s->display_lines : s->display_lines);
    case PJL_CODE_DISPLAY_CHARS:
        return put_number(arg, s->display_chars);
    case 36:
    case 37:
    case 38:
    case 39:
        return display_line(s, code, arg);
    case PJL_CODE_MEMORY:
        return s->memory == 0 ? -1 : put_number(arg, s->memory);
    case PJL_CODE_SERIAL:
        return put_text(arg, s->serial);
    case PJL_CODE_FIRMWARE:
        return put_text(arg, s->firmware);
    case PJL_CODE_ENGINE:
        return put_text(arg, s->engine);
    case PJL_CODE_TONER_LEFT:
        return toner_left(s, arg);
    case PJL_CODE_TONER_CAPACITY:
        return put_number(arg, s->toner_capacity);
    case PJL_CODE_ASSET:
        return put_text(arg, s->asset);
    case PJL_CODE_SET_ASSET:
        return set_asset(s, arg);
    default:
        return tray_code(s, code, arg);
    }
}
