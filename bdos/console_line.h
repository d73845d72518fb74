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

}  // namespace kavo
