// T-state tables of the 8080 and the Z80, decoded by the opcode's fields as the executors decode them.
#include "cpu/t_states.h"

#include "cpu/z80_decoding.h"

namespace kavo {

namespace {

// The two times of an opcode: when a condition fails (or it has none), and
// when it holds.
struct Timing {
    std::uint8_t plain, taken;
};
constexpr Timing always(unsigned t_states) { return {std::uint8_t(t_states), std::uint8_t(t_states)}; }

// What decides between an opcode's two times: nothing, the condition code
// in its bits 3-5 (RET cc, CALL cc), or in bits 3-4 (JR cc), or B (DJNZ).
enum class Condition : std::uint8_t { none, high_code, relative_code, b };

// Intel 8080 Microcomputer Systems User's Manual, the instruction set's
// summary.
constexpr Timing intel_8080_timing(unsigned opcode) {
    const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7, low = opcode & 0xF;
    if (x == 1)  // MOV, HLT
        return always(opcode == 0x76 || y == 6 || z == 6 ? 7 : 5);
    if (x == 2)  // ADD ... CMP
        return always(z == 6 ? 7 : 4);
    if (x == 0) {
        if (low == 0x0 || low == 0x8)  // NOP, and the undefined opcodes that act as one
            return always(4);
        if (low == 0x1)  // LXI
            return always(10);
        if (low == 0x2 || low == 0xA)  // STAX LDAX, SHLD LHLD, STA LDA
            return always(y < 4 ? 7 : y < 6 ? 16 : 13);
        if (low == 0x3 || low == 0xB)  // INX DCX
            return always(5);
        if (z == 4 || z == 5)  // INR DCR
            return always(y == 6 ? 10 : 5);
        if (z == 6)  // MVI
            return always(y == 6 ? 10 : 7);
        if (z == 7)  // rotations, DAA, CMA, STC, CMC
            return always(4);
        return always(10);  // DAD
    }
    if (low == 0x0 || low == 0x8)  // Rcc
        return {5, 11};
    if (low == 0x1)  // POP
        return always(10);
    if (low == 0x2 || low == 0xA)  // Jcc
        return always(10);
    if (low == 0x4 || low == 0xC)  // Ccc
        return {11, 17};
    if (low == 0x5)  // PUSH
        return always(11);
    if (z == 6)  // immediate ALU
        return always(7);
    if (z == 7)  // RST
        return always(11);
    switch (opcode) {
    case 0xC3:
    case 0xCB: return always(10);  // JMP, and CB as JMP
    case 0xD3:
    case 0xDB: return always(10);  // OUT, IN
    case 0xE3: return always(18);  // XTHL
    case 0xEB:
    case 0xF3:
    case 0xFB: return always(4);  // XCHG, DI, EI
    case 0xC9:
    case 0xD9: return always(10);  // RET, and D9 as RET
    case 0xE9:
    case 0xF9: return always(5);  // PCHL, SPHL
    default: return always(17);   // CALL, and DD ED FD as CALL
    }
}

// Zilog's Z80 CPU User Manual, for the unprefixed opcodes.
constexpr Timing z80_timing(unsigned opcode) {
    const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7, q = y & 1;
    if (x == 1)  // LD r,r', HALT
        return always(opcode != 0x76 && (y == 6 || z == 6) ? 7 : 4);
    if (x == 2)  // ADD ... CP
        return always(z == 6 ? 7 : 4);
    if (x == 0) {
        if (z == 0)  // NOP, EX AF,AF', DJNZ, JR, JR cc
            return y < 2 ? always(4) : y == 2 ? Timing{8, 13} : y == 3 ? always(12) : Timing{7, 12};
        if (z == 1)  // LD rr,nn  ADD HL,rr
            return always(q ? 11 : 10);
        if (z == 2)  // LD (BC),A ... LD A,(nn)
            return always(y < 4 ? 7 : y < 6 ? 16 : 13);
        if (z == 3)  // INC rr, DEC rr
            return always(6);
        if (z == 4 || z == 5)  // INC r, DEC r
            return always(y == 6 ? 11 : 4);
        if (z == 6)  // LD r,n
            return always(y == 6 ? 10 : 7);
        return always(4);  // RLCA ... CCF
    }
    if (z == 0)  // RET cc
        return {5, 11};
    if (z == 2)  // JP cc,nn
        return always(10);
    if (z == 4)  // CALL cc,nn
        return {10, 17};
    if (z == 6)  // ADD ... CP n
        return always(7);
    if (z == 7)  // RST
        return always(11);
    if (z == 1 && q == 0)  // POP
        return always(10);
    if (z == 5 && q == 0)  // PUSH
        return always(11);
    switch (opcode) {
    case 0xC9: return always(10);  // RET
    case 0xD9:
    case 0xE9: return always(4);   // EXX, JP (HL)
    case 0xF9: return always(6);   // LD SP,HL
    case 0xC3: return always(10);  // JP nn
    case 0xD3:
    case 0xDB: return always(11);  // OUT (n),A  IN A,(n)
    case 0xE3: return always(19);  // EX (SP),HL
    case 0xEB:
    case 0xF3:
    case 0xFB: return always(4);  // EX DE,HL, DI, EI
    default: return always(17);   // CALL nn (the prefixes are timed apart)
    }
}

// The unprefixed opcode's time after DD or FD, when the prefix changes what
// it does: (HL) becomes (IX+d), fetched with its displacement and an
// addition; every other use of HL, H or L only costs the prefix's fetch.
constexpr unsigned indexed_timing(unsigned opcode) {
    const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7;
    if ((x == 1 && (y == 6 || z == 6)) || (x == 2 && z == 6))  // LD with (IX+d), ALU (IX+d)
        return 19;
    if (x == 0 && (z == 4 || z == 5) && y == 6)  // INC (IX+d), DEC (IX+d)
        return 23;
    if (x == 0 && z == 6 && y == 6)  // LD (IX+d),n
        return 19;
    return 4 + z80_timing(opcode).plain;
}

// After CB: rotations and shifts, BIT, RES, SET.
constexpr unsigned cb_timing(unsigned opcode) {
    const unsigned x = opcode >> 6, z = opcode & 7;
    if (z != 6)
        return 8;
    return x == 1 ? 12 : 15;
}

// After ED, but for the block instructions; an opcode the Z80 leaves
// undefined takes the time of two NOPs.
constexpr unsigned ed_timing(unsigned opcode) {
    const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7;
    if (x != 1)
        return 8;
    switch (z) {
    case 0:
    case 1: return 12;                           // IN r,(C)  OUT (C),r
    case 2: return 15;                           // SBC HL,rr  ADC HL,rr
    case 3: return 20;                           // LD (nn),rr  LD rr,(nn)
    case 4: return 8;                            // NEG
    case 5: return 14;                           // RETN, RETI
    case 6: return 8;                            // IM
    default: return y < 4 ? 9 : y < 6 ? 18 : 8;  // LD I,A ... LD A,R; RRD RLD; NOP
    }
}

// The conditional opcodes of each processor.
constexpr Condition intel_8080_condition(unsigned opcode) {
    return (opcode & 0xC7) == 0xC0 || (opcode & 0xC7) == 0xC4 ? Condition::high_code : Condition::none;  // Rcc, Ccc
}
constexpr Condition z80_condition(unsigned opcode) {
    if (opcode == 0x10)  // DJNZ
        return Condition::b;
    if ((opcode & 0xE7) == 0x20)  // JR cc
        return Condition::relative_code;
    return intel_8080_condition(opcode);  // RET cc, CALL cc
}

// An opcode's times with what chooses between them, looked up once a step.
struct TimedOpcode {
    Timing timing;
    Condition condition;
};
using TimingTable = std::array<TimedOpcode, 256>;
template <typename TimingOf, typename ConditionOf>
constexpr TimingTable table_of(TimingOf timing_of, ConditionOf condition_of) {
    TimingTable table{};
    for (unsigned opcode = 0; opcode < 256; ++opcode)
        table[opcode] = {timing_of(opcode), condition_of(opcode)};
    return table;
}
constexpr Condition unconditional(unsigned) { return Condition::none; }

constexpr TimingTable intel_8080_table = table_of(intel_8080_timing, intel_8080_condition);
constexpr TimingTable z80_table = table_of(z80_timing, z80_condition);
constexpr TimingTable z80_cb_table = table_of([](unsigned opcode) { return always(cb_timing(opcode)); }, unconditional);
// ED's block instructions take their repetition's time when the condition
// holds; it is decided apart from the flags.
constexpr TimingTable z80_ed_table = table_of(
    [](unsigned opcode) {
        const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7;
        return x == 2 && y >= 4 && z <= 3 ? Timing{16, 21} : always(ed_timing(opcode));
    },
    unconditional);
// After DD or FD: the indexed instructions, or the prefix's 4 and the
// unprefixed opcode's times; DD, ED and FD leave the prefix alone.
constexpr TimingTable z80_indexed_table = table_of(
    [](unsigned opcode) {
        if (opcode == 0xDD || opcode == 0xFD || opcode == 0xED)
            return always(4);
        if (uses_hl(opcode))
            return always(indexed_timing(opcode));
        const Timing timing = z80_timing(opcode);
        return Timing{std::uint8_t(4 + timing.plain), std::uint8_t(4 + timing.taken)};
    },
    [](unsigned opcode) { return uses_hl(opcode) ? Condition::none : z80_condition(opcode); });

unsigned t_states_of(const TimedOpcode& timed, unsigned opcode, const RegisterFile& after) {
    switch (timed.condition) {
    case Condition::none: return timed.timing.plain;
    case Condition::high_code: return after.condition_met((opcode >> 3) & 7) ? timed.timing.taken : timed.timing.plain;
    case Condition::relative_code:
        return after.condition_met(((opcode >> 3) & 7) - 4) ? timed.timing.taken : timed.timing.plain;
    case Condition::b: return after.b != 0 ? timed.timing.taken : timed.timing.plain;
    }
    return timed.timing.plain;
}

}  // namespace

bool intel_8080_defines(std::uint8_t opcode) {
    switch (opcode) {
    case 0x08:
    case 0x10:
    case 0x18:
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38:
    case 0xCB:
    case 0xD9:
    case 0xDD:
    case 0xED:
    case 0xFD: return false;
    default: return true;
    }
}

unsigned intel_8080_t_states(const InstructionBytes& bytes, const RegisterFile& after) {
    return t_states_of(intel_8080_table[bytes[0]], bytes[0], after);
}

unsigned z80_t_states(const InstructionBytes& bytes, std::uint16_t pc, const RegisterFile& after) {
    const unsigned opcode = bytes[0];
    if (opcode == 0xCB)
        return z80_cb_table[bytes[1]].timing.plain;
    if (opcode == 0xED) {  // a block instruction's repetition steps back onto it
        const Timing timing = z80_ed_table[bytes[1]].timing;
        return after.pc == pc ? timing.taken : timing.plain;
    }
    if (opcode == 0xDD || opcode == 0xFD) {
        if (bytes[1] == 0xCB)  // DD CB d op: BIT b,(IX+d), or a rotation, RES or SET on it
            return bytes[3] >> 6 == 1 ? 20 : 23;
        return t_states_of(z80_indexed_table[bytes[1]], bytes[1], after);
    }
    return t_states_of(z80_table[opcode], opcode, after);
}

}  // namespace kavo
