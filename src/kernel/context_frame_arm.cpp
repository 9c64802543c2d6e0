// Initial register image of a new task for context_switch_arm.S.
#include "kernel/context.h"

StackWord* context_initial_frame(StackWord* top, TaskEntry entry, intptr_t arg1, intptr_t arg2) {
    StackWord* sp = top - 2 - 26; // d8..d15 (16 words), r3..r11, lr: 104 bytes
    for (int i = 0; i < 26; ++i)
        sp[i] = 0;
    sp[17] = reinterpret_cast<StackWord>(entry);      // r4
    sp[18] = static_cast<StackWord>(arg1);            // r5
    sp[19] = static_cast<StackWord>(arg2);            // r6
    sp[25] = reinterpret_cast<StackWord>(&ctx_start); // lr, popped into pc (Thumb bit included)
    return sp;
}
