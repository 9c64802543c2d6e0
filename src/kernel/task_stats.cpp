// The "Task Statistic" section of the status page, plain text or HTML.
#include "base/html_row.h"
#include "kernel/stack_block.h"
#include "kernel/task_internal.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "kernel/line_end.h"
#include "base/text_out.h"

using namespace kernel_detail;

namespace {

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

// This is the deepest use so far, not the present depth: with S = 2048 and 2000 words untouched it
// gives 48. At most S - 1 words count as untouched, so the result is at least 1.
int task_stack_used(const StackWord* block) {
    return static_cast<int>(block[0] - stack_words_untouched(block));
}

int task_stats_page(char* buffer, size_t capacity, int mode) {
    if (!buffer || capacity == 0) return 0;
    TextOut out(buffer, capacity);
    // The line end follows the task that asks for the page, not the tasks listed in it.
    out.crlf = text_line_end()[0] == '\r';
    // Only mode 2 gets the HTML table; every other mode ends here with just the title.
    if (mode != 2) {
        out.text("---------------------------------------------------------------\n");
        out.text("Task Statistic\n\n");
        return static_cast<int>(out.length);
    }
    out.text("<HR><H3>Task Statistic</H3>\n"
             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    // Static, so that the lambda below can use the array without capturing it.
    static const int widths[] = {50, 100, 100, 100, 100, 200, 50, 0};
    out.fill(out.capacity, [](char* end, size_t room) { html_th_row(end, room, widths); });
    out.text("<TR ALIGN=LEFT><TH>Id<TH>Name<TH>State<TH>Wait4<TH>Stack(words)<TH>PType/PSocket"
             "<TH>tmax\n");
    // Slots from g_slot_count up have never held a task; free ones below it are skipped.
    for (int id = 0; id < g_slot_count; ++id) {
        const TaskSlot& slot = g_slots[id];
        if (slot.state == TASK_FREE) continue;
        // Word 0 of a block holds its size S; a slot without a stack shows 0/0.
        int total = slot.stack ? static_cast<int>(slot.stack[0]) : 0;
        int used = slot.stack ? task_stack_used(slot.stack) : 0;
        // The mask is the one the task sleeps on, 0 when it is not waiting; tmax is cut to its low
        // 32 bits to fit %d.
        out.put("<TR><TD>%d<TD>%s<TD>%s<TD>%08x<TD>%d/%d<TD>%08x/%08x<TD>%d\n", id,
                slot.name ? slot.name : "", state_text(slot.state), slot.wait_mask, used, total,
                slot.ptype, static_cast<unsigned>(slot.psocket),
                static_cast<int>(static_cast<uint32_t>(slot.tmax)));
    }
    out.text("</tbody></TABLE>\n");
    return static_cast<int>(out.length);
}
