#include "kernel/line_end.h"

#include <cstring>

#include "kernel/kernel.h"

const char* text_line_end() {
    int id = task_current_id();
    return id >= 0 && strcmp(task_name(id), "EMail") == 0 ? "\r\n" : "\n";
}
