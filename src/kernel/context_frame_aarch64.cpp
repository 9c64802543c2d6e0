// Initial register image of a new task for context_switch_aarch64.S.
#include "kernel/context.h"

StackWord* context_initial_frame(StackWord* top, TaskEntry entry, intptr_t arg1, intptr_t arg2) {
    StackWord* sp = top - 2 - 22; // x19..x30 and d8..d15 in a 176-byte frame
    for (int i = 0; i < 22; ++i)
        sp[i] = 0;
    sp[0] = reinterpret_cast<StackWord>(entry);       // x19
    sp[1] = static_cast<StackWord>(arg1);             // x20
    sp[2] = static_cast<StackWord>(arg2);             // x21
    sp[11] = reinterpret_cast<StackWord>(&ctx_start); // x30
    return sp;
}
