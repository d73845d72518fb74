// The console as CP/M 2.2's BDOS writes to it: the column it counts, the printer echo of Ctrl+P, and the pause key.
#pragma once

#include <cstdint>

#include "host/console.h"

namespace kavo {

class ConsoleLine {
public:
    explicit ConsoleLine(host::ConsoleDevice& console) : console(console) {}

    // Console output as CP/M 2.2's functions write it: to the screen, to the
    // printer too while Ctrl+P has the echo on, and counted into the column.
    void write(std::uint8_t byte);
    // The echo of a character of an input line: TAB as 8 blanks, another
    // control character as ^ and its letter.
    void echo(std::uint8_t character);
    // Erases the last column on the screen, for the screen alone.
    void back_up();
    // CP/M 2.2's look at the keyboard before console output; true when ^C
    // after ^S asks for a warm boot.
    bool look_for_pause();

    std::uint8_t column = 0;
    bool printer_echo = false;

private:
    host::ConsoleDevice& console;
};

// Inline: console output calls them once a character.
// A printable byte moves the column on, TAB to the next multiple of 8, BS
// back, CR to the margin; other control bytes and DEL leave it.
inline void ConsoleLine::write(std::uint8_t byte) {
    console.console_out(byte);
    if (printer_echo)
        console.list_out(byte);
    if (byte == 0x0D)
        column = 0;
    else if (byte == 0x09)
        column = std::uint8_t((column | 7) + 1);
    else if (byte == 0x08)
        column -= column > 0;
    else if (byte >= 0x20 && byte != 0x7F)
        ++column;
}

// A key typed meanwhile is read. ^S pauses until one more key comes, which
// is dropped, unless it is ^C; any other key is kept for the next read, so
// that typing ahead loses nothing. A key kept already stops the look, and
// script text is taken only when looks see it.
inline bool ConsoleLine::look_for_pause() {
    if (console.has_kept_key() || !console.terminal.key_shown())
        return false;
    const std::uint8_t key = console.console_in();
    if (key != 0x13) {
        console.keep_key(key);
        return false;
    }
    return console.console_in() == 0x03;
}

}  // namespace kavo
