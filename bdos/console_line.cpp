// The console as CP/M 2.2's BDOS writes to it: column counting, printer echo, echoes of line input, the pause key.
#include "bdos/console_line.h"

namespace kavo {

// A printable byte moves the column on, TAB to the next multiple of 8, BS
// back, CR to the margin; other control bytes and DEL leave it.
void ConsoleLine::write(std::uint8_t byte) {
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

// A key typed meanwhile is read. ^S pauses until one more key comes, which
// is dropped, unless it is ^C; any other key is kept for the next read, so
// that typing ahead loses nothing. A key kept already stops the look, and
// script text is taken only when looks see it.
bool ConsoleLine::look_for_pause() {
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
