// The executors' dispatch scaffolding: every opcode by its hex digits, the single step, the fuzzing build's budget.
#pragma once

// Each executor is one template, run<one_instruction>: run<false> executes
// until PC reaches the trap area or a HLT ran, run<true> is the single step.
// The macros below that name one_instruction belong inside it.

// clang-format off
// KAVO_EACH_OPCODE(M, group) expands M(group, high, low) for each opcode from
// 00 to FF in order, high and low its hex digits: a handler's label
// group_highlow, its address in a table, or its instantiation.
#define KAVO_EACH_LOW(M, group, high) \
    M(group, high, 0) M(group, high, 1) M(group, high, 2) M(group, high, 3) M(group, high, 4) M(group, high, 5) \
    M(group, high, 6) M(group, high, 7) M(group, high, 8) M(group, high, 9) M(group, high, A) M(group, high, B) \
    M(group, high, C) M(group, high, D) M(group, high, E) M(group, high, F)
#define KAVO_EACH_OPCODE(M, group)                                                  \
    KAVO_EACH_LOW(M, group, 0) KAVO_EACH_LOW(M, group, 1) KAVO_EACH_LOW(M, group, 2) \
    KAVO_EACH_LOW(M, group, 3) KAVO_EACH_LOW(M, group, 4) KAVO_EACH_LOW(M, group, 5) \
    KAVO_EACH_LOW(M, group, 6) KAVO_EACH_LOW(M, group, 7) KAVO_EACH_LOW(M, group, 8) \
    KAVO_EACH_LOW(M, group, 9) KAVO_EACH_LOW(M, group, A) KAVO_EACH_LOW(M, group, B) \
    KAVO_EACH_LOW(M, group, C) KAVO_EACH_LOW(M, group, D) KAVO_EACH_LOW(M, group, E) \
    KAVO_EACH_LOW(M, group, F)
// clang-format on

// KAVO_STEPPED_OR(dispatch): the end of an instruction's handler: with
// one_instruction, the executor's label stepped; else dispatch, which goes on
// to the next instruction.
#define KAVO_STEPPED_OR(dispatch)                                                                                      \
    do {                                                                                                               \
        if constexpr (one_instruction)                                                                                 \
            goto stepped;                                                                                              \
        else                                                                                                           \
            dispatch;                                                                                                  \
    } while (0)

// KAVO_SPEND(budget): in the fuzzing build, before each instruction of a run,
// leaves the executor at its label spent once budget (the processor's
// instruction_budget) is spent, and counts the instruction against it;
// nothing in a single step, whose callers keep their own count, nor in any
// other build.
#ifdef KAVO_FUZZING
#define KAVO_SPEND(budget)                                                                                             \
    if constexpr (!one_instruction) {                                                                                  \
        if ((budget) == 0)                                                                                             \
            goto spent;                                                                                                \
        --(budget);                                                                                                    \
    }
#else
#define KAVO_SPEND(budget)
#endif
