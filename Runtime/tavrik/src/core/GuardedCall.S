/* quon_guarded_call: calls the entry in quon_guarded_entry with the caller's
 * arguments untouched (up to six in integer registers, up to eight in vector
 * registers, none on the stack) and returns its result.
 *
 * It keeps the caller's callee-saved registers and a guard frame on its own
 * stack and makes that frame the thread's innermost guard while the entry
 * runs. When the entry faults, the signal handler returns to
 * quon_guarded_call_resume with the stack pointer at the frame: from there the
 * thunk restores the registers and returns to its caller as if the entry had
 * returned. Costs a few pushes and pops, where a setjmp-based guard also
 * spills every argument the body captures.
 *
 * Guard frame (the address in quon_active_guard_frame):
 *   +0  the outer guard frame of the thread (null: none)
 *   +8  kind 0: a frame of this thunk
 *   +16 r15, r14, r13, r12, rbx, rbp, alignment word, return address
 */
    .text
    .p2align 4
    .globl  quon_guarded_call
    .hidden quon_guarded_call
    .type   quon_guarded_call, @function
quon_guarded_call:
    .cfi_startproc
    subq    $8, %rsp                      /* the entry is called 16-byte aligned */
    .cfi_adjust_cfa_offset 8
    pushq   %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq   %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq   %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq   %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq   %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq   %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    pushq   $0                            /* kind */
    .cfi_adjust_cfa_offset 8
    movq    quon_active_guard_frame@gottpoff(%rip), %r11
    pushq   %fs:(%r11)                    /* outer frame */
    .cfi_adjust_cfa_offset 8
    movq    %rsp, %fs:(%r11)
    movq    quon_guarded_entry@gottpoff(%rip), %rax
    movq    %fs:(%rax), %rax
    call    *%rax

    .globl  quon_guarded_call_resume
    .hidden quon_guarded_call_resume
quon_guarded_call_resume:
    movq    quon_active_guard_frame@gottpoff(%rip), %r11
    popq    %r10
    .cfi_adjust_cfa_offset -8
    movq    %r10, %fs:(%r11)
    addq    $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq    %r15
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r15
    popq    %r14
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r14
    popq    %r13
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r13
    popq    %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    popq    %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    popq    %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbp
    addq    $8, %rsp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .size   quon_guarded_call, . - quon_guarded_call

    .section .note.GNU-stack, "", @progbits
