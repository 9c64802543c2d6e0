// The "Task Statistic" section of the status page, plain text or HTML.
#include "base/html_row.h"
#include "kernel/stack_block.h"
#include "kernel/task_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace kernel_detail;

namespace {

// Bounded writer: never writes past the capacity, always NUL-terminated; lines end in
// "\r\n" for the mail task.
struct PageWriter {
    char* buffer;
    size_t capacity;
    size_t length = 0;
    bool crlf = false;

    void put(char c) {
        if (length + 1 < capacity) buffer[length++] = c;
    }
    void text(const char* s) {
        for (; *s; ++s) {
            if (*s == '\n' && crlf) put('\r');
            put(*s);
        }
    }
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list args;
        va_start(args, fmt);
        vsnprintf(line, sizeof line, fmt, args);
        va_end(args);
        text(line);
    }
    void finish() {
        if (capacity > 0) buffer[length] = '\0';
    }
};

const char* state_text(intptr_t state) {
    switch (state) {
    case TASK_RUNNING:
        return "running";
    case TASK_WAITING:
        return "sleeping";
    case TASK_READY:
        return "ready";
    default:
        return "";
    }
}

} // namespace

int task_stack_used(const StackWord* block) {
    return static_cast<int>(block[0] - stack_words_untouched(block));
}

int task_stats_page(char* buffer, size_t capacity, int mode) {
    if (!buffer || capacity == 0) return 0;
    PageWriter out{buffer, capacity};
    const char* current = task_name(task_current_id());
    out.crlf = strcmp(current, "EMail") == 0;
    if (mode != 2) {
        out.format("%s", "---------------------------------------------------------------\n");
        out.text("Task Statistic\n\n");
        out.finish();
        return static_cast<int>(out.length);
    }
    out.format("<HR><H3>Task Statistic</H3>\n%s",
               "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    static const int widths[] = {50, 100, 100, 100, 100, 200, 50, 0};
    char row[256];
    html_th_row(row, widths);
    out.text(row);
    out.text("<TR ALIGN=LEFT><TH>Id<TH>Name<TH>State<TH>Wait4<TH>Stack(words)<TH>PType/PSocket"
             "<TH>tmax\n");
    for (int id = 0; id < g_slot_count; ++id) {
        const TaskSlot& slot = g_slots[id];
        if (slot.state == TASK_FREE) continue;
        int total = slot.stack ? static_cast<int>(slot.stack[0]) : 0;
        int used = slot.stack ? task_stack_used(slot.stack) : 0;
        out.format("<TR><TD>%d<TD>%s<TD>%s<TD>%08x<TD>%d/%d<TD>%08x/%08x<TD>%d\n", id,
                   slot.name ? slot.name : "", state_text(slot.state), slot.wait_mask, used, total,
                   slot.ptype, static_cast<unsigned>(slot.psocket),
                   static_cast<int>(static_cast<uint32_t>(slot.tmax)));
    }
    out.text("</tbody></TABLE>\n");
    out.finish();
    return static_cast<int>(out.length);
}
