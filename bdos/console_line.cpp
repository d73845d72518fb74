// The console as CP/M 2.2's BDOS writes to it: column counting, printer echo, echoes of line input, the pause key.
#include "bdos/console_line.h"

namespace kavo {

void ConsoleLine::echo(std::uint8_t character) {
    if (character == 0x09) {
        for (unsigned blank = 0; blank < 8; ++blank)
            write(' ');
    } else if (character < 0x20) {
        write('^');
        write(character + 0x40);
    } else {
        write(character);
    }
}

void ConsoleLine::back_up() {
    console.console_out(0x08);
    console.console_out(0x20);
    console.console_out(0x08);
    column -= column > 0;
}

}  // namespace kavo
