// Stack switch between the kernel context and tasks (aarch64): saves the callee-saved
// registers on the current stack, stores the stack position, loads the other one and restores
// its registers. No system call: the signal mask is not touched.
//
//   void ctx_switch(void** save_sp, void* load_sp);
//   ctx_start: first resumption of a new task; calls task_first_run(entry, arg1, arg2).
//   Saved frame (176 bytes), from the stack position up: x19..x30, d8..d15.

        .text
        .globl  ctx_switch
        .hidden ctx_switch
        .type   ctx_switch, %function
ctx_switch:
        sub     sp, sp, #176
        stp     x19, x20, [sp, #0]
        stp     x21, x22, [sp, #16]
        stp     x23, x24, [sp, #32]
        stp     x25, x26, [sp, #48]
        stp     x27, x28, [sp, #64]
        stp     x29, x30, [sp, #80]
        stp     d8, d9, [sp, #96]
        stp     d10, d11, [sp, #112]
        stp     d12, d13, [sp, #128]
        stp     d14, d15, [sp, #144]
        mov     x9, sp
        str     x9, [x0]
        mov     sp, x1
        ldp     x19, x20, [sp, #0]
        ldp     x21, x22, [sp, #16]
        ldp     x23, x24, [sp, #32]
        ldp     x25, x26, [sp, #48]
        ldp     x27, x28, [sp, #64]
        ldp     x29, x30, [sp, #80]
        ldp     d8, d9, [sp, #96]
        ldp     d10, d11, [sp, #112]
        ldp     d12, d13, [sp, #128]
        ldp     d14, d15, [sp, #144]
        add     sp, sp, #176
        ret
        .size   ctx_switch, .-ctx_switch

        .globl  ctx_start
        .hidden ctx_start
        .type   ctx_start, %function
ctx_start:
        mov     x0, x19
        mov     x1, x20
        mov     x2, x21
        bl      task_first_run
        brk     #0
        .size   ctx_start, .-ctx_start

        .section .note.GNU-stack, "", %progbits
