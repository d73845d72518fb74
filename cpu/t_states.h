// The processors' own time: the T-states each instruction takes, by Intel's 8080 and Zilog's Z80 manuals.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "cpu/processor.h"

namespace kavo {

// The first four bytes at an instruction's address, read before it runs:
// enough for the longest instruction, and safe from one that writes over
// itself. Addresses wrap.
using InstructionBytes = std::array<std::uint8_t, 4>;
inline InstructionBytes instruction_bytes(const Processor& processor, std::uint16_t pc) {
    InstructionBytes bytes;
    if (pc <= 0x10000 - bytes.size()) {
        std::memcpy(bytes.data(), &processor.memory[pc], bytes.size());
        return bytes;
    }
    for (unsigned index = 0; index < bytes.size(); ++index)
        bytes[index] = processor.memory[std::uint16_t(pc + index)];
    return bytes;
}

// The T-states of the 8080 instruction with bytes that Processor::step just
// executed; after is the register file it left. A conditional call or return
// takes its longer time when the condition held, which F tells, since none of
// them changes a flag. An undefined opcode takes the time of what the 8080
// does with it: NOP, JMP, RET or CALL.
unsigned intel_8080_t_states(const InstructionBytes& bytes, const RegisterFile& after);

// The T-states of what Processor::step_z80 just executed from pc, whose bytes
// were bytes; after is the register file it left. That is one instruction
// with its prefixes, or a DD or FD prefix alone before another DD, FD or ED
// (4), or one repetition of a block instruction: 21 when it steps back onto
// itself (PC back at pc), 16 for the last. Conditional jumps, calls and
// returns take their longer time when the condition held (from F, which they
// do not change), DJNZ when B is not zero after it.
unsigned z80_t_states(const InstructionBytes& bytes, std::uint16_t pc, const RegisterFile& after);

// Whether the 8080 defines the opcode; the Z80 runs each of these as the
// 8080 does, in its own time.
bool intel_8080_defines(std::uint8_t opcode);

}  // namespace kavo
