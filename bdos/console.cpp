// The BDOS console functions: characters in and out, strings, the edited input line, console status and the I/O byte.
#include "bdos/bdos.h"
#include "bdos/fcb.h"
#include "bdos/memory_map.h"

namespace kavo {

namespace {

constexpr std::uint8_t control_c = 0x03, control_e = 0x05, control_p = 0x10, control_r = 0x12, control_u = 0x15,
                       control_x = 0x18;

}  // namespace

// The echo is CP/M 2.2's: printable characters, CR, LF, Backspace and TAB.
// Other control characters are returned unechoed, so that an Escape cannot
// start a terminal control string. The read that meets the end of the input
// ends the run and echoes nothing.
Reply Bdos::console_input(Request) {
    const std::uint8_t key = console.console_in();
    const bool echoed = key >= 0x20 || key == 0x0D || key == 0x0A || key == 0x08 || key == 0x09;
    if (echoed && !console.terminal.input_ended())
        line.write(key);
    return key;
}

Reply Bdos::console_output(Request request) {
    if (line.look_for_pause())
        run.end(0);
    if (!run.ending)
        line.write(request.e());
    return 0x00;
}

Reply Bdos::reader_input(Request) { return console.reader_in(fcb_format::end_of_file); }

Reply Bdos::punch_output(Request request) {
    console.punch_out(request.e());
    return 0x00;
}

Reply Bdos::list_output(Request request) {
    console.list_out(request.e());
    return 0xFF;
}

// E = 0xFF reads a key without waiting: a kept or typed key, or the next
// byte of script text. Other bytes go to the screen alone, as CP/M 2.2 sends
// them: no pause, no printer echo, no column.
Reply Bdos::direct_console_io(Request request) {
    if (request.e() == 0xFF) {
        console.terminal.flush();
        return console.key_waiting() ? console.console_in() : 0x00;
    }
    console.console_out(request.e());
    return 0x00;
}

// IOBYTE lives at 0x0003, where programs also read and write it directly.
Reply Bdos::get_io_byte(Request) { return memory[address::iobyte]; }

Reply Bdos::set_io_byte(Request request) {
    memory[address::iobyte] = request.e();
    return 0x00;
}

// Writes up to the '$', which stays unwritten with DE left on it; the string
// may run through 0xFFFF into page zero.
Reply Bdos::print_string(Request request) {
    if (line.look_for_pause())
        run.end(0);
    std::uint16_t address = request.de;
    for (std::uint8_t byte = memory[address]; byte != '$' && !run.ending; byte = memory[address]) {
        ++address;
        line.write(byte);
    }
    return Reply::moving_de(0xFF, address);
}

// Line input into the buffer at DE (the DMA address when DE is 0): byte 0
// holds the room, byte 1 receives the count, the characters follow with a
// zero after them. The keys edit as CP/M 2.2's do:
//   Enter (CR) or ^J ends the line, unstored;
//   DEL, or BS as CP/M 2.2 and the named terminals' Backspace have it,
//     erases the columns the last echo took;
//   ^X erases the line on the screen and starts it again;
//   ^U writes '#', starts a new screen line at the line's first column and
//     the line again;
//   ^R does the same and retypes the line;
//   ^E starts a new screen line, the line going on;
//   ^P turns the printer echo of console output on or off;
//   ^C on an empty line ends the run through a warm boot;
//   every other key is stored and echoed, a control character as ^X.
// A is the last byte echoed when the line fills (0x08 after TAB), 0x0D when
// it ends, 0xFF for a buffer of no room. The end of the line writes a CR, as
// CP/M 2.2 does, so that a program that follows it with LF alone starts the
// next line at the margin.
Reply Bdos::read_console_buffer(Request request) {
    const std::uint16_t buffer = request.de != 0 ? request.de : dma_address;
    auto at = [&](unsigned offset) -> std::uint8_t& { return memory[std::uint16_t(buffer + offset)]; };
    const unsigned room = at(0);
    std::uint8_t start_column = line.column;
    unsigned count = 0;
    std::uint8_t result = 0xFF;
    const auto new_screen_line = [&] {
        line.write('#');
        line.write(0x0D);
        line.write(0x0A);
        while (line.column < start_column)
            line.write(' ');
    };
    while (count < room) {
        const std::uint8_t key = console.console_in();
        if (key == 0x0D || key == 0x0A) {
            result = 0x0D;
            break;
        }
        switch (key) {
        case 0x7F:
        case 0x08:
            if (count > 0) {
                const std::uint8_t erased = at(2 + --count);
                const unsigned columns = erased == 0x09 ? 8 : erased < 0x20 ? 2 : 1;
                for (unsigned erasure = 0; erasure < columns; ++erasure)
                    line.back_up();
            }
            continue;
        case control_x:
            while (line.column > start_column)
                line.back_up();
            count = 0;
            continue;
        case control_u:
            new_screen_line();
            count = 0;
            continue;
        case control_r:
            new_screen_line();
            for (unsigned index = 0; index < count; ++index)
                line.echo(at(2 + index));
            continue;
        case control_e:
            line.write(0x0D);
            line.write(0x0A);
            start_column = 0;
            continue;
        case control_p: line.printer_echo = !line.printer_echo; continue;
        default: break;
        }
        at(2 + count++) = key;
        line.echo(key);
        result = key == 0x09 ? 0x08 : key < 0x20 ? key + 0x40 : key;
        if (key == control_c && count == 1) {
            return Reply::warm_boot();
        }
    }
    at(2 + count) = 0x00;
    at(1) = std::uint8_t(count);
    if (!console.terminal.input_ended())
        line.write(0x0D);
    return result;
}

Reply Bdos::get_console_status(Request) { return console.console_status(); }

}  // namespace kavo
