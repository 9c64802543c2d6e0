// Stack switch between the kernel context and tasks (32-bit ARM, EABI hard-float, Thumb-2):
// saves the callee-saved registers on the current stack, stores the stack position, loads the
// other one and restores its registers. No system call: the signal mask is not touched.
//
//   void ctx_switch(void** save_sp, void* load_sp);
//   ctx_start: first resumption of a new task; calls task_first_run(entry, arg1, arg2).
//   Saved frame (104 bytes), from the stack position up: d8..d15, r3, r4..r11, lr.
//   r3 is not preserved: it only keeps the frame a multiple of 8 bytes (AAPCS stack alignment).

        .syntax unified
        .arch   armv7-a
        .fpu    vfpv3-d16
        .thumb
        .text

        .globl  ctx_switch
        .hidden ctx_switch
        .type   ctx_switch, %function
        .thumb_func
ctx_switch:
        push    {r3-r11, lr}
        vpush   {d8-d15}
        str     sp, [r0]
        mov     sp, r1
        vpop    {d8-d15}
        pop     {r3-r11, pc}
        .size   ctx_switch, .-ctx_switch

        .globl  ctx_start
        .hidden ctx_start
        .type   ctx_start, %function
        .thumb_func
ctx_start:
        mov     r0, r4
        mov     r1, r5
        mov     r2, r6
        bl      task_first_run
        udf     #0
        .size   ctx_start, .-ctx_start

        .section .note.GNU-stack, "", %progbits
