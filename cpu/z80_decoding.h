// What a Z80 opcode's fields tell before it runs, shared by the executor and the T-state tables.
#pragma once

namespace kavo {

// Whether a DD or FD prefix changes what the unprefixed opcode does (uses
// HL, H, L or (HL)); otherwise the prefix only costs its fetch.
constexpr bool uses_hl(unsigned opcode) {
    const unsigned x = opcode >> 6, y = (opcode >> 3) & 7, z = opcode & 7;
    const bool h_l_or_memory = y == 4 || y == 5 || y == 6;
    if (x == 1)
        return opcode != 0x76 && (h_l_or_memory || z == 4 || z == 5 || z == 6);
    if (x == 2)
        return z == 4 || z == 5 || z == 6;
    if (x == 0)
        return (z == 1 && (y == 4 || (y & 1))) || (z == 2 && (y == 4 || y == 5)) || (z == 3 && (y == 4 || y == 5)) ||
               ((z == 4 || z == 5 || z == 6) && h_l_or_memory);
    return opcode == 0xE1 || opcode == 0xE3 || opcode == 0xE5 || opcode == 0xE9 || opcode == 0xF9;
}

}  // namespace kavo
