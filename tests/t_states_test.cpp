// The T-state tables against the manuals' timings, written out here opcode by opcode as the manuals print them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "cpu/t_states.h"

namespace {

using kavo::InstructionBytes;
using kavo::RegisterFile;

using Grid = std::array<std::uint8_t, 256>;

// Intel 8080 Microcomputer Systems User's Manual: the time of every opcode,
// the shorter one for a conditional call or return; the undefined opcodes
// as the NOP, JMP, RET or CALL the 8080 makes of them.
constexpr Grid intel_8080_manual = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    4, 10, 7,  5,  5,  5,  7,  4,  4, 10, 7,  5,  5,  5,  7, 4,   // 0
    4, 10, 7,  5,  5,  5,  7,  4,  4, 10, 7,  5,  5,  5,  7, 4,   // 1
    4, 10, 16, 5,  5,  5,  7,  4,  4, 10, 16, 5,  5,  5,  7, 4,   // 2
    4, 10, 13, 5,  10, 10, 10, 4,  4, 10, 13, 5,  5,  5,  7, 4,   // 3
    5, 5,  5,  5,  5,  5,  7,  5,  5, 5,  5,  5,  5,  5,  7, 5,   // 4
    5, 5,  5,  5,  5,  5,  7,  5,  5, 5,  5,  5,  5,  5,  7, 5,   // 5
    5, 5,  5,  5,  5,  5,  7,  5,  5, 5,  5,  5,  5,  5,  7, 5,   // 6
    7, 7,  7,  7,  7,  7,  7,  7,  5, 5,  5,  5,  5,  5,  7, 5,   // 7
    4, 4,  4,  4,  4,  4,  7,  4,  4, 4,  4,  4,  4,  4,  7, 4,   // 8
    4, 4,  4,  4,  4,  4,  7,  4,  4, 4,  4,  4,  4,  4,  7, 4,   // 9
    4, 4,  4,  4,  4,  4,  7,  4,  4, 4,  4,  4,  4,  4,  7, 4,   // A
    4, 4,  4,  4,  4,  4,  7,  4,  4, 4,  4,  4,  4,  4,  7, 4,   // B
    5, 10, 10, 10, 11, 11, 7,  11, 5, 10, 10, 10, 11, 17, 7, 11,  // C
    5, 10, 10, 10, 11, 11, 7,  11, 5, 10, 10, 10, 11, 17, 7, 11,  // D
    5, 10, 10, 18, 11, 11, 7,  11, 5, 5,  10, 4,  11, 17, 7, 11,  // E
    5, 10, 10, 4,  11, 11, 7,  11, 5, 5,  10, 4,  11, 17, 7, 11,  // F
};

// Zilog Z80 CPU User Manual, unprefixed: the shorter time of a conditional
// instruction; 0 for the prefixes CB, DD, ED and FD.
constexpr Grid z80_manual = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    4, 10, 7,  6,  4,  4,  7,  4,  4,  11, 7,  6,  4,  4,  7, 4,   // 0
    8, 10, 7,  6,  4,  4,  7,  4,  12, 11, 7,  6,  4,  4,  7, 4,   // 1
    7, 10, 16, 6,  4,  4,  7,  4,  7,  11, 16, 6,  4,  4,  7, 4,   // 2
    7, 10, 13, 6,  11, 11, 10, 4,  7,  11, 13, 6,  4,  4,  7, 4,   // 3
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 4
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 5
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 6
    7, 7,  7,  7,  7,  7,  4,  7,  4,  4,  4,  4,  4,  4,  7, 4,   // 7
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 8
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // 9
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // A
    4, 4,  4,  4,  4,  4,  7,  4,  4,  4,  4,  4,  4,  4,  7, 4,   // B
    5, 10, 10, 10, 10, 11, 7,  11, 5,  10, 10, 0,  10, 17, 7, 11,  // C
    5, 10, 10, 11, 10, 11, 7,  11, 5,  4,  10, 11, 10, 0,  7, 11,  // D
    5, 10, 10, 19, 10, 11, 7,  11, 5,  4,  10, 4,  10, 0,  7, 11,  // E
    5, 10, 10, 4,  10, 11, 7,  11, 5,  6,  10, 4,  10, 0,  7, 11,  // F
};

// After CB: rotations and shifts, BIT, RES, SET, (HL) in columns 6 and E.
constexpr Grid z80_cb_manual = [] {
    Grid grid{};
    for (unsigned opcode = 0; opcode < 256; ++opcode)
        grid[opcode] = (opcode & 7) != 6 ? 8 : (opcode >> 6) == 1 ? 12 : 15;
    return grid;
}();

// After ED; the block instructions (rows A and B) with their last
// repetition's time; every opcode the manual leaves out takes 8.
constexpr Grid z80_ed_manual = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // 0
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // 1
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // 2
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // 3
    12, 12, 15, 20, 8, 14, 8, 9,  12, 12, 15, 20, 8, 14, 8, 9,   // 4
    12, 12, 15, 20, 8, 14, 8, 9,  12, 12, 15, 20, 8, 14, 8, 9,   // 5
    12, 12, 15, 20, 8, 14, 8, 18, 12, 12, 15, 20, 8, 14, 8, 18,  // 6
    12, 12, 15, 20, 8, 14, 8, 8,  12, 12, 15, 20, 8, 14, 8, 8,   // 7
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // 8
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // 9
    16, 16, 16, 16, 8, 8,  8, 8,  16, 16, 16, 16, 8, 8,  8, 8,   // A
    16, 16, 16, 16, 8, 8,  8, 8,  16, 16, 16, 16, 8, 8,  8, 8,   // B
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // C
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // D
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // E
    8,  8,  8,  8,  8, 8,  8, 8,  8,  8,  8,  8,  8, 8,  8, 8,   // F
};

// After DD (and FD): IX's instructions as the manual times them, (IX+d)
// with its displacement; an opcode that does not use HL takes the prefix's
// 4 and its own time; CB is timed apart; DD, ED and FD leave the prefix an
// instruction of its own, 4.
constexpr Grid z80_indexed_manual = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
    8,  14, 11, 10, 8,  8,  11, 8,  8,  15, 11, 10, 8,  8,  11, 8,   // 0
    12, 14, 11, 10, 8,  8,  11, 8,  16, 15, 11, 10, 8,  8,  11, 8,   // 1
    11, 14, 20, 10, 8,  8,  11, 8,  11, 15, 20, 10, 8,  8,  11, 8,   // 2
    11, 14, 17, 10, 23, 23, 19, 8,  11, 15, 17, 10, 8,  8,  11, 8,   // 3
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // 4
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // 5
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // 6
    19, 19, 19, 19, 19, 19, 8,  19, 8,  8,  8,  8,  8,  8,  19, 8,   // 7
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // 8
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // 9
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // A
    8,  8,  8,  8,  8,  8,  19, 8,  8,  8,  8,  8,  8,  8,  19, 8,   // B
    9,  14, 14, 14, 14, 15, 11, 15, 9,  14, 14, 0,  14, 21, 11, 15,  // C
    9,  14, 14, 15, 14, 15, 11, 15, 9,  8,  14, 15, 14, 4,  11, 15,  // D
    9,  14, 14, 23, 14, 15, 11, 15, 9,  8,  14, 8,  14, 4,  11, 15,  // E
    9,  14, 14, 8,  14, 15, 11, 15, 9,  10, 14, 8,  14, 4,  11, 15,  // F
};

// The conditional instructions' longer time, when the condition holds (or
// DJNZ's B is not zero), unprefixed; a DD or FD prefix adds 4.
struct Taken {
    std::uint8_t opcode, t_states;
};
constexpr Taken intel_8080_taken[] = {
    {0xC0, 11}, {0xC8, 11}, {0xD0, 11}, {0xD8, 11}, {0xE0, 11}, {0xE8, 11}, {0xF0, 11}, {0xF8, 11},
    {0xC4, 17}, {0xCC, 17}, {0xD4, 17}, {0xDC, 17}, {0xE4, 17}, {0xEC, 17}, {0xF4, 17}, {0xFC, 17},
};
constexpr Taken z80_taken[] = {
    {0x10, 13}, {0x20, 12}, {0x28, 12}, {0x30, 12}, {0x38, 12}, {0xC0, 11}, {0xC8, 11},
    {0xD0, 11}, {0xD8, 11}, {0xE0, 11}, {0xE8, 11}, {0xF0, 11}, {0xF8, 11}, {0xC4, 17},
    {0xCC, 17}, {0xD4, 17}, {0xDC, 17}, {0xE4, 17}, {0xEC, 17}, {0xF4, 17}, {0xFC, 17},
};

constexpr std::uint16_t pc = 0x0100;

// Registers after an instruction whose condition failed: every condition
// code of the opcode (bits 3-5, or 4-5 for JR) is false, and B is 0 for
// DJNZ; PC moved on.
RegisterFile failed_after(unsigned opcode) {
    RegisterFile after{};
    const unsigned code = opcode < 0x40 ? ((opcode >> 3) & 7) - 4 : (opcode >> 3) & 7;
    after.f = code & 1 ? 0x00 : 0xFF;
    after.b = 0;
    after.pc = pc + 4;
    return after;
}
RegisterFile held_after(unsigned opcode) {
    RegisterFile after = failed_after(opcode);
    after.f = std::uint8_t(~after.f);
    after.b = 1;
    return after;
}

const Taken* taken_entry(const Taken* begin, const Taken* end, unsigned opcode) {
    for (const Taken* entry = begin; entry != end; ++entry)
        if (entry->opcode == opcode)
            return entry;
    return nullptr;
}

TEST(Intel8080TStates, EveryOpcodeWithBothOutcomesOfItsCondition) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        const InstructionBytes bytes{std::uint8_t(opcode), 0x34, 0x12, 0x00};
        const Taken* taken = taken_entry(std::begin(intel_8080_taken), std::end(intel_8080_taken), opcode);
        EXPECT_EQ(kavo::intel_8080_t_states(bytes, failed_after(opcode)), intel_8080_manual[opcode])
            << "opcode " << std::hex << opcode;
        EXPECT_EQ(kavo::intel_8080_t_states(bytes, held_after(opcode)),
                  taken ? taken->t_states : intel_8080_manual[opcode])
            << "opcode " << std::hex << opcode << " with its condition held";
    }
}

TEST(Z80TStates, EveryUnprefixedOpcodeWithBothOutcomesOfItsCondition) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        if (z80_manual[opcode] == 0)
            continue;
        const InstructionBytes bytes{std::uint8_t(opcode), 0x34, 0x12, 0x00};
        const Taken* taken = taken_entry(std::begin(z80_taken), std::end(z80_taken), opcode);
        EXPECT_EQ(kavo::z80_t_states(bytes, pc, failed_after(opcode)), z80_manual[opcode])
            << "opcode " << std::hex << opcode;
        EXPECT_EQ(kavo::z80_t_states(bytes, pc, held_after(opcode)), taken ? taken->t_states : z80_manual[opcode])
            << "opcode " << std::hex << opcode << " with its condition held";
    }
}

TEST(Z80TStates, EveryOpcodeAfterCbAndEd) {
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        const RegisterFile after = failed_after(0);
        EXPECT_EQ(kavo::z80_t_states({0xCB, std::uint8_t(opcode), 0, 0}, pc, after), z80_cb_manual[opcode])
            << "CB " << std::hex << opcode;
        EXPECT_EQ(kavo::z80_t_states({0xED, std::uint8_t(opcode), 0x34, 0x12}, pc, after), z80_ed_manual[opcode])
            << "ED " << std::hex << opcode;
    }
}

// A repeating block instruction steps back onto itself while it has more to
// do: 21 T-states for each such step, 16 for the last.
TEST(Z80TStates, BlockRepetitionsTakeLongerThanTheirLastStep) {
    for (const std::uint8_t opcode : {0xB0, 0xB1, 0xB2, 0xB3, 0xB8, 0xB9, 0xBA, 0xBB}) {
        RegisterFile after{};
        after.pc = pc;
        EXPECT_EQ(kavo::z80_t_states({0xED, opcode, 0, 0}, pc, after), 21u) << "ED " << std::hex << unsigned(opcode);
        after.pc = pc + 2;
        EXPECT_EQ(kavo::z80_t_states({0xED, opcode, 0, 0}, pc, after), 16u) << "ED " << std::hex << unsigned(opcode);
    }
}

TEST(Z80TStates, EveryOpcodeAfterDdAndFdWithBothOutcomesOfItsCondition) {
    for (const std::uint8_t prefix : {0xDD, 0xFD}) {
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            if (opcode == 0xCB)
                continue;
            const InstructionBytes bytes{prefix, std::uint8_t(opcode), 0x34, 0x12};
            const Taken* taken = taken_entry(std::begin(z80_taken), std::end(z80_taken), opcode);
            EXPECT_EQ(kavo::z80_t_states(bytes, pc, failed_after(opcode)), z80_indexed_manual[opcode])
                << std::hex << unsigned(prefix) << ' ' << opcode;
            EXPECT_EQ(kavo::z80_t_states(bytes, pc, held_after(opcode)),
                      taken ? taken->t_states + 4u : z80_indexed_manual[opcode])
                << std::hex << unsigned(prefix) << ' ' << opcode << " with its condition held";
        }
    }
}

// DD CB d op and FD CB d op: BIT b,(IX+d) 20, the rotations, shifts, RES
// and SET on (IX+d) 23, whatever register code the opcode carries.
TEST(Z80TStates, EveryIndexedBitInstruction) {
    for (const std::uint8_t prefix : {0xDD, 0xFD}) {
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            const unsigned expected = opcode >> 6 == 1 ? 20 : 23;
            EXPECT_EQ(kavo::z80_t_states({prefix, 0xCB, 0x05, std::uint8_t(opcode)}, pc, failed_after(0)), expected)
                << std::hex << unsigned(prefix) << " CB 05 " << opcode;
        }
    }
}

}  // namespace
