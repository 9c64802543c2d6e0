// The printer status poll of the main loop, printer events to their subscribers, and the
// texts of the printer status word.
#include <cstdio>
#include <cstring>

#include "ui/ui.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"

// Each poll compares a port's fresh status word with the one last reported in its claim, and on a
// difference tells the event handlers first, then the subscribers, and stores the new word last. A
// subscriber holds its events in a small ring, which a task started on demand by post() is meant
// to drain through take(). The port status text is built from the stored word, so it shows what
// was last announced rather than the live state.
EventList g_printer_status_changed;

namespace {

// One slot more than can be queued: with 8 events waiting, the ninth slot is the one take() handed
// out last, so post() cannot overwrite it before the next take().
constexpr int EVENT_SLOTS = 9;
constexpr int EVENT_MAX = 8;

// Starts at 1 and skips 0 when it wraps, so a caller never sees 0 as a count.
uint32_t g_change_count = 1;

// UI text of a printer status bit.
UiText bit_text(int bit) {
    switch (1u << bit) {
    case PST_PAPER_JAM:
        return TXT_PAPER_JAM;
    case PST_PAPER_EMPTY:
        return TXT_PAPER_EMPTY;
    case PST_TONER_LOW:
        return TXT_TONER_LOW;
    case PST_COVER_OPEN:
        return TXT_COVER_OPEN;
    case PST_TONER_EMPTY:
        return TXT_TONER_EMPTY;
    case PST_CASSETTE:
        return TXT_CASSETTE_NOT_READY;
    case PST_WARMING_UP:
        return TXT_WARMING_UP;
    case PST_OFFLINE:
        return TXT_OFFLINE;
    case PST_ENGINE_ERROR:
        return TXT_ENGINE_ERROR;
    case PST_NO_SELECT:
        return TXT_NO_SELECT;
    case PST_SERVICE_CALL:
        return TXT_SERVICE_CALL;
    case PST_MISC_ERROR:
        return TXT_MISCELLANEOUS_ERROR;
    default:
        return TXT_UNKNOWN_LOWER;
    }
}

// A subscriber task id still names the task it created (a slot may have been reused).
bool task_alive(int id, const char* name) {
    if (id < 0) return false;
    const char* current = task_name(id);
    return current && name && strcmp(current, name) == 0;
}

} // namespace

// ---- Subscribers ---------------------------------------------------------------------------

PrtNotSubscription::PrtNotSubscription(TaskEntry e, const char* n, int stack)
    : entry(e), name(n), stack_arg(stack) {}

PrtNotSubscription::~PrtNotSubscription() = default;

// A delete expression still runs the destructor, but the memory is not released; only the address
// is logged.
void PrtNotSubscription::operator delete(void* object) {
    fprintf(stderr, "PrtNotSubscription try to delete:%p?!\n", object);
}

// When 8 events are already waiting the new one is dropped and the older ones stay, yet the task
// is still woken.
void PrtNotSubscription::post(const PrtEvent& event) {
    if (count < EVENT_MAX) {
        ring[wpos] = event;
        wpos = (wpos + 1) % EVENT_SLOTS;
        ++count;
    }
    if (!task_alive(task_id, name)) task_id = -1;
    if (task_id < 0) {
        // The event is queued before the task exists, so a new task needs no mailbox message. If
        // creation fails, the event stays in the ring and the next post tries again.
        task_id = task_create(entry, stack_arg, reinterpret_cast<intptr_t>(this), 0, name);
        if (task_id < 0) task_id = -1;
        return;
    }
    task_mailbox_post(task_id, 0);
}

// The returned pointer refers into the ring and holds only until the next call.
const PrtEvent* PrtNotSubscription::take() {
    if (count <= 0) return nullptr;
    const PrtEvent* e = &ring[rpos];
    rpos = (rpos + 1) % EVENT_SLOTS;
    --count;
    return e;
}

PrtSubscriberList* prt_subscribers() {
    // Built on first use, so subscribers registering during static initialisation already find a
    // constructed list.
    static PrtSubscriberList list;
    return &list;
}

void prt_subscribe(PrtSubscriberList* list, PrtNotSubscription* subscriber) {
    if (list && subscriber) list->push_back(subscriber);
}

// ---- The poll --------------------------------------------------------------------------------

void ports_status_poll() {
    ports_service_all();
    for (int p = 0; p < ports_count(); ++p) {
        PortClaim* claim = port_claim(p);
        uint16_t s = port_status_word(p);
        uint32_t e = port_has_data(p, PRT_EVENT_DATA);
        // Comes before the status comparison, so the owning task hears of data even when the
        // status is unchanged; subscribers see the data bits only along with a status change.
        if (e && claim->owner >= 0) task_signal(claim->owner, e);
        if (s == claim->reported_status) continue;
        // A local whose address goes out as an integer: it is valid only during this pass of the
        // loop.
        PrinterStatusChange change{p, claim->reported_status, s};
        event_fire(g_printer_status_changed, reinterpret_cast<intptr_t>(&change));
        PrtEvent event{p, s, e};
        for (PrtNotSubscription* sub : *prt_subscribers())
            sub->post(event);
        // Stored after the notifications, so a handler that reads the claim meanwhile still finds
        // the old word.
        claim->reported_status = s;
        if (++g_change_count == 0) g_change_count = 1;
    }
}

uint32_t prt_status_change_count() {
    return g_change_count;
}

// ---- Texts -----------------------------------------------------------------------------------

uint16_t status_bits_text(uint16_t word, char* buffer, size_t size) {
    if (!buffer || size == 0) return word;
    buffer[0] = '\0';
    size_t used = 0;
    for (int bit = 0; bit < 16; ++bit) {
        if (!(word & (1u << bit))) continue;
        const char* text = ui_text(bit_text(bit), 0, 0);
        size_t need = strlen(text) + (used ? 1 : 0);
        // With size 10 and used 5, a three-letter text needs 4 with its comma and fits before the
        // NUL; a four-letter one needs 5 and is skipped, though a shorter text of a later bit may
        // still go in.
        if (need >= size - used) continue; // only a text shorter than the space left
        if (used) buffer[used++] = ',';
        memcpy(buffer + used, text, strlen(text));
        used += strlen(text);
        buffer[used] = '\0';
    }
    return word;
}

int ports_status_text(char* buffer, size_t capacity, int mode) {
    if (!buffer || capacity == 0) return 0;
    buffer[0] = '\0';
    if (mode != 0) return 0;
    size_t len = 0;
    for (int p = 0; p < ports_count() && len + 1 < capacity; ++p) {
        char number[16] = "";
        if (ports_count() > 1) snprintf(number, sizeof number, " %d", p + 1);
        char bits[256];
        uint16_t word = port_claim(p)->reported_status;
        status_bits_text(word, bits, sizeof bits);
        const char* label = ui_text(TXT_PRINTER_PORT_TITLE, 0, 0);
        int n = snprintf(buffer + len, capacity - len, "%s%s: %s\n", label, number,
                         word ? bits : ui_text(TXT_NO_ERROR, 0, 0));
        if (n < 0) break;
        // snprintf returns the length it wanted, not what it wrote. With capacity 20, len 12 and n
        // 15, only 7 characters fit, so len becomes 19 and the loop ends.
        len +=
            static_cast<size_t>(n) < capacity - len ? static_cast<size_t>(n) : capacity - len - 1;
    }
    return static_cast<int>(len);
}

int epson_port_index() {
    for (int p = 0; p < ports_count(); ++p)
        if (strstr(port_manufacturer(p), "EPSON")) return p;
    return -1;
}
