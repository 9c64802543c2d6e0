// Initial register image of a new task for context_switch_x86_64.S.
#include "kernel/context.h"

StackWord* context_initial_frame(StackWord* top, TaskEntry entry, intptr_t arg1, intptr_t arg2) {
    StackWord* sp = top - 9;              // r15 r14 r13 r12 rbx rbp, return address, 2 zero words
    sp[0] = 0;                            // r15
    sp[1] = static_cast<StackWord>(arg2); // r14
    sp[2] = static_cast<StackWord>(arg1); // r13
    sp[3] = reinterpret_cast<StackWord>(entry); // r12
    sp[4] = 0;                                  // rbx
    sp[5] = 0;                                  // rbp
    sp[6] = reinterpret_cast<StackWord>(&ctx_start);
    return sp;
}
