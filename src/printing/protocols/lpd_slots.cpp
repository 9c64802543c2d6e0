// The LPD slot table: the running sessions, read by the queue-state answer and the web page.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "params/params.h"
#include "printing/protocols/lpd.h"

namespace {

// Keeps one pointer per running LPD session and renders the table as text for two readers. A
// session enters through lpd_slot_take, which hands out the index that lpd_slot_free later clears.
// Both renderers read state, names and byte count live from the session, so it must stay allocated
// until its slot is freed.
LpdSession* g_slots[LPD_SLOTS] = {};

// Indexed directly by the state value, so the order must follow the LPD_ state constants.
const char* const STATE_NAMES[] = {"---", "CLOSED", "CONNECTED", "RCV_PRJOB", "RCV_DATAFILE"};

} // namespace

// Takes the lowest empty slot; -1 means the table is full and the session is not listed.
int lpd_slot_take(LpdSession* session) {
    for (int k = 0; k < LPD_SLOTS; ++k) {
        if (g_slots[k]) continue;
        g_slots[k] = session;
        return k;
    }
    return -1;
}

void lpd_slot_free(int slot) {
    // The range check lets a caller pass on the -1 of a failed take.
    if (slot >= 0 && slot < LPD_SLOTS) g_slots[slot] = nullptr;
}

const char* lpd_state_name(int32_t state) {
    // A state outside the table is shown like a free slot instead of indexing past the names.
    if (state < LPD_FREE || state > LPD_RCV_DATAFILE) return STATE_NAMES[LPD_FREE];
    return STATE_NAMES[state];
}

int lpd_queue_state_text(char* buffer, size_t capacity, const char* queue, int printer) {
    if (!queue || !queue[0] || capacity == 0) return 0;
    const char* name = g_params.sys_name ? g_params.sys_name : "";
    TextOut t(buffer, capacity);
    for (int k = 0; k < LPD_SLOTS; ++k) {
        const LpdSession* s = g_slots[k];
        // A negative printer number matches no session and so ends in the "no entries" answer.
        if (!s || s->state != LPD_RCV_DATAFILE || printer < 0 || s->printer != printer) continue;
        t.put("%s: %s %s (%" PRId64 " bytes left)\n", name, queue, s->data_file, s->count);
        // The first matching session ends the search, so one transfer is reported at most.
        return static_cast<int>(t.length);
    }
    t.put("%s: %s no entries\n", name, queue);
    return static_cast<int>(t.length);
}

int lpd_slots_page(char* buffer, size_t capacity, int mode) {
    if (mode != 2 || capacity == 0) return 0;
    TextOut t(buffer, capacity);
    t.put("<HR><H3>%s</H3>\n%s", "LPR slots",
          "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    t.put("<TR><TH WIDTH=50><TH WIDTH=100><TH WIDTH=100><TH WIDTH=100><TH WIDTH=100>"
          "<TH WIDTH=100>\n");
    t.put("<TR ALIGN=LEFT><TH>#<TH>%s<TH>%s<TH>%s<TH>%s<TH>%s \n", "Status", "queue", "port",
          "dfile", "size");
    for (int k = 0; k < LPD_SLOTS; ++k) {
        const LpdSession* s = g_slots[k];
        if (!s) {
            t.put("<TR><TD>%d <TD>%.*s\n", k, 13, lpd_state_name(LPD_FREE));
            continue;
        }
        // Queue and file names come from the client: escaped so they cannot open markup.
        char queue[LPD_NAME_SIZE * 6];
        // The factor of six leaves room for each of LPD_NAME_SIZE characters to become a
        // six-character entity.
        char file[LPD_NAME_SIZE * 6];
        html_escape(s->queue, queue, sizeof queue);
        html_escape(s->data_file, file, sizeof file);
        t.put("<TR><TD>%d <TD>%.*s <TD>%s <TD>%d <TD>%s <TD>%" PRId64 "\n", k, 13,
              lpd_state_name(s->state), queue, s->peer_port, file, s->count);
    }
    t.put("</tbody></TABLE>\n");
    return static_cast<int>(t.length);
}
