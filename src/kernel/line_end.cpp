/*
 * Both functions work on a flag in the running task's slot; outside a task, lines end with "\n"
 * and setting does nothing.
 */
#include "kernel/line_end.h"

#include "kernel/kernel.h"
#include "kernel/task_slot.h"

const char* text_line_end() {
    int id = task_current_id();
    return id >= 0 && task_slot(id)->crlf_lines ? "\r\n" : "\n";
}

void task_set_crlf_lines(bool on) {
    int id = task_current_id();
    if (id >= 0) task_slot(id)->crlf_lines = on;
}
