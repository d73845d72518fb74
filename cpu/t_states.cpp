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
    case 0xC3: case 0xCB: return always(10);  // JMP, and CB as JMP
    case 0xD3: case 0xDB: return always(10);  // OUT, IN
    case 0xE3: return always(18);              // XTHL
    case 0xEB: case 0xF3: case 0xFB: return always(4);  // XCHG, DI, EI
    case 0xC9: case 0xD9: return always(10);  // RET, and D9 as RET
    case 0xE9: case 0xF9: return always(5);   // PCHL, SPHL
    default: return always(17);                // CALL, and DD ED FD as CALL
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
    case 0xC9: return always(10);                       // RET
    case 0xD9: case 0xE9: return always(4);             // EXX, JP (HL)
    case 0xF9: return always(6);                        // LD SP,HL
    case 0xC3: return always(10);                       // JP nn
    case 0xD3: case 0xDB: return always(11);            // OUT (n),A  IN A,(n)
    case 0xE3: return always(19);                       // EX (SP),HL
    case 0xEB: case 0xF3: case 0xFB: return always(4);  // EX DE,HL, DI, EI
    default: return always(17);                         // CALL nn (the prefixes are timed apart)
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
    case 0: case 1: return 12;                   // IN r,(C)  OUT (C),r
    case 2: return 15;                           // SBC HL,rr  ADC HL,rr
    case 3: return 20;                           // LD (nn),rr  LD rr,(nn)
    case 4: return 8;                            // NEG
    case 5: return 14;                           // RETN, RETI
    case 6: return 8;                            // IM
    default: return y < 4 ? 9 : y < 6 ? 18 : 8;  // LD I,A ... LD A,R; RRD RLD; NOP
    }
}

// Whether an unprefixed opcode's condition held, for the opcodes that have
// one; after is the register file after the instruction.
bool z80_condition_held(unsigned opcode, const RegisterFile& after) {
    const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7;
    if (x == 0 && z == 0 && y == 2)  // DJNZ
        return after.b != 0;
    if (x == 0 && z == 0 && y >= 4)  // JR cc
        return after.condition_met(y - 4);
    if (x == 3 && (z == 0 || z == 4))  // RET cc, CALL cc
        return after.condition_met(y);
    return false;
}

unsigned choose(const Timing& timing, bool taken) { return taken ? timing.taken : timing.plain; }

}  // namespace

InstructionBytes instruction_bytes(const Processor& processor, std::uint16_t pc) {
    InstructionBytes bytes;
    for (unsigned index = 0; index < bytes.size(); ++index)
        bytes[index] = processor.memory[std::uint16_t(pc + index)];
    return bytes;
}

bool intel_8080_defines(std::uint8_t opcode) {
    switch (opcode) {
    case 0x08: case 0x10: case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
    case 0xCB: case 0xD9: case 0xDD: case 0xED: case 0xFD:
        return false;
    default:
        return true;
    }
}

unsigned intel_8080_t_states(const InstructionBytes& bytes, const RegisterFile& after) {
    const unsigned opcode = bytes[0];
    const Timing timing = intel_8080_timing(opcode);
    const bool conditional = (opcode & 0xC7) == 0xC0 || (opcode & 0xC7) == 0xC4;  // Rcc, Ccc
    return choose(timing, conditional && after.condition_met((opcode >> 3) & 7));
}

unsigned z80_t_states(const InstructionBytes& bytes, std::uint16_t pc, const RegisterFile& after) {
    const unsigned opcode = bytes[0];
    if (opcode == 0xCB)
        return cb_timing(bytes[1]);
    if (opcode == 0xED) {
        const unsigned next = bytes[1], x = next >> 6, y = (next >> 3) & 7, z = next & 7;
        if (x == 2 && y >= 4 && z <= 3)  // LDI ... OTDR: a repetition steps back onto the instruction
            return after.pc == pc ? 21 : 16;
        return ed_timing(next);
    }
    if (opcode == 0xDD || opcode == 0xFD) {
        const unsigned next = bytes[1];
        if (next == 0xDD || next == 0xFD || next == 0xED)
            return 4;
        if (next == 0xCB)  // DD CB d op: BIT b,(IX+d), or a rotation, RES or SET on it
            return bytes[3] >> 6 == 1 ? 20 : 23;
        if (uses_hl(next))
            return indexed_timing(next);
        return 4 + choose(z80_timing(next), z80_condition_held(next, after));
    }
    return choose(z80_timing(opcode), z80_condition_held(opcode, after));
}

}  // namespace kavo
