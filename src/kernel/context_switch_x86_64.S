// Stack switch between the kernel context and tasks (x86_64): saves the callee-saved
// registers on the current stack, stores the stack position, loads the other one and restores
// its registers. No system call: the signal mask is not touched.
//
//   void ctx_switch(void** save_sp, void* load_sp);
//   ctx_start: first resumption of a new task; calls task_first_run(entry, arg1, arg2).
//   Saved frame, from the stack position up: r15 r14 r13 r12 rbx rbp, return address.

        .text
        .globl  ctx_switch
        .hidden ctx_switch
        .type   ctx_switch, @function
ctx_switch:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   ctx_switch, .-ctx_switch

        .globl  ctx_start
        .hidden ctx_start
        .type   ctx_start, @function
ctx_start:
        movq    %r12, %rdi
        movq    %r13, %rsi
        movq    %r14, %rdx
        call    task_first_run@PLT
        ud2
        .size   ctx_start, .-ctx_start

        .section .note.GNU-stack, "", %progbits
