// The form of a terminal's key table: the PC keys kavo decodes, and the bytes a terminal's keys sent for them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace host {

// The cursor, editing and function keys of a PC keyboard.
enum class Key {
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    home,
    up,
    page_up,
    left,
    right,
    end,
    down,
    page_down,
    insert,
    del
};

// One key of a named terminal and the bytes it sent (one or two).
struct TerminalKey {
    Key key;
    std::string_view bytes;
};

// The keys of a named terminal; the key's plain code and its Shift code,
// which is the same for these keys, both send the terminal's bytes.
struct TerminalKeys {
    std::uint8_t backspace;  // what Backspace and Ctrl+H send
    std::span<const TerminalKey> keys;
};

}  // namespace host
