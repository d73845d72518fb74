// The executors' dispatch scaffolding: every opcode by its two hex digits, and the fuzzing build's instruction budget.
#pragma once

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

// KAVO_SPEND(budget): in the fuzzing build, before each instruction, leaves
// the executor at its label spent once budget (the processor's
// instruction_budget) is spent, and counts the instruction against it;
// nothing in any other build.
#ifdef KAVO_FUZZING
#define KAVO_SPEND(budget)                                                                                             \
    if ((budget) == 0)                                                                                                 \
        goto spent;                                                                                                    \
    --(budget)
#else
#define KAVO_SPEND(budget)
#endif
