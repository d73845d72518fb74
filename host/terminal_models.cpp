// One description per terminal: its names, the codes ADM-3A/Kaypro, VT52, H19 and TeleVideo programs write with
// their ECMA-48 meaning, and the codes the terminal's keys sent.
#include "host/terminal_models.h"

#include <algorithm>

#include "host/ecma48.h"
#include "host/key_tables.h"
#include "host/screen_tables.h"

namespace host {

namespace {

// A code with its host sequence.
constexpr ScreenSequence write(std::string_view code, std::string_view host, std::uint8_t leaves = 0) {
    return {code, host, 0, false, leaves};
}
// A code followed by row + 32 and column + 32.
constexpr ScreenSequence address(std::string_view code) { return {code, {}, 2, true, 0}; }
// A code the host has no use for, and the operand bytes that belong to it.
constexpr ScreenSequence ignore(std::string_view code, std::uint8_t operands = 0) {
    return {code, {}, operands, false, 0};
}

// The control bytes every one of these terminals treats alike.
#define KAVO_COMMON_CONTROLS                                                                                           \
    write("\a", ecma48::bell), write("\b", ecma48::backspace), write("\t", ecma48::tab),                               \
        write("\n", ecma48::line_feed), write("\r", ecma48::carriage_return)

// Lear Siegler ADM-3A, with the additions of the Kaypro's screen, which
// extend it without changing any of its codes.
constexpr ScreenSequence adm3a_sequences[] = {
    KAVO_COMMON_CONTROLS,
    address("\033="),
    write("\x1E", ecma48::home),
    write("\x1A", ecma48::clear_screen),
    write("\x0B", ecma48::up),
    write("\x0C", ecma48::right),
    // Kaypro
    write("\x18", ecma48::clear_to_line_end),
    write("\x17", ecma48::clear_to_screen_end),
    write("\033E", ecma48::insert_line),
    write("\033R", ecma48::delete_line),
    write("\033B0", ecma48::reverse_on, leaves_attributes),
    write("\033C0", ecma48::reverse_off),
    write("\033B1", ecma48::half_on, leaves_attributes),
    write("\033C1", ecma48::half_off),
    write("\033B2", ecma48::blink_on, leaves_attributes),
    write("\033C2", ecma48::blink_off),
    write("\033B3", ecma48::underline_on, leaves_attributes),
    write("\033C3", ecma48::underline_off),
    write("\033B4", ecma48::cursor_on),
    write("\033C4", ecma48::cursor_off, leaves_cursor_hidden),
    write("\033B6", ecma48::save_cursor),
    write("\033C6", ecma48::restore_cursor),
    ignore("\033B", 1),  // video mode and status line
    ignore("\033C", 1),
    ignore("\033*", 2),  // set and clear a pixel
    ignore("\033 ", 2),
    ignore("\033L", 4),  // draw and erase a line of pixels
    ignore("\033D", 4),
};

// ADM-3A and Kaypro keys: the cursor keys sent the cursor-moving control
// codes.
constexpr TerminalKey adm3a_keys[] = {
    {Key::up, "\x0B"},    {Key::down, "\x0A"}, {Key::left, "\x08"},
    {Key::right, "\x0C"}, {Key::home, "\x1E"}, {Key::del, "\x7F"},
};

// DEC VT52.
constexpr ScreenSequence vt52_sequences[] = {
    KAVO_COMMON_CONTROLS,
    address("\033Y"),
    write("\033A", ecma48::up),
    write("\033B", ecma48::down),
    write("\033C", ecma48::right),
    write("\033D", ecma48::left),
    write("\033H", ecma48::home),
    write("\033I", ecma48::reverse_line_feed),
    write("\033J", ecma48::clear_to_screen_end),
    write("\033K", ecma48::clear_to_line_end),
    ignore("\033F"),  // graphics character set on and off
    ignore("\033G"),
    ignore("\033="),  // keypad modes
    ignore("\033>"),
    ignore("\033Z"),  // identify
    ignore("\033["),  // hold screen on and off
    ignore("\033\\"),
    ignore("\033<"),  // ANSI mode
    ignore("\033]"),  // printer: screen, line, controller on and off
    ignore("\033V"),
    ignore("\033W"),
    ignore("\033X"),
    ignore("\033^"),  // auto print on and off
    ignore("\033_"),
};

// VT52 keys: cursor keys and the three keys above the keypad (PF1-PF3).
constexpr TerminalKey vt52_keys[] = {
    {Key::up, "\033A"}, {Key::down, "\033B"}, {Key::right, "\033C"}, {Key::left, "\033D"},
    {Key::f1, "\033P"}, {Key::f2, "\033Q"},   {Key::f3, "\033R"},    {Key::del, "\x7F"},
};

// Heath/Zenith H19 (and Z19), a VT52 with more.
constexpr ScreenSequence h19_sequences[] = {
    KAVO_COMMON_CONTROLS,
    address("\033Y"),
    write("\033A", ecma48::up),
    write("\033B", ecma48::down),
    write("\033C", ecma48::right),
    write("\033D", ecma48::left),
    write("\033H", ecma48::home),
    write("\033I", ecma48::reverse_line_feed),
    write("\033J", ecma48::clear_to_screen_end),
    write("\033K", ecma48::clear_to_line_end),
    write("\033E", ecma48::clear_screen),
    write("\033b", ecma48::clear_to_screen_start),
    write("\033l", ecma48::clear_line),
    write("\033o", ecma48::clear_to_line_start),
    write("\033L", ecma48::insert_line),
    write("\033M", ecma48::delete_line),
    write("\033N", ecma48::delete_character),
    write("\033@", ecma48::insert_mode_on, leaves_insert_mode),
    write("\033O", ecma48::insert_mode_off),
    write("\033p", ecma48::reverse_on, leaves_attributes),
    write("\033q", ecma48::reverse_off),
    write("\033x5", ecma48::cursor_off, leaves_cursor_hidden),
    write("\033y5", ecma48::cursor_on),
    write("\033j", ecma48::save_cursor),
    write("\033k", ecma48::restore_cursor),
    write("\033z", ecma48::reset_modes),
    ignore("\033x", 1),  // other modes: 25th line, cursor shape, keypad, line ends
    ignore("\033y", 1),
    ignore("\033r", 1),  // baud rate
    ignore("\033F"),     // graphics character set on and off
    ignore("\033G"),
    ignore("\033n"),  // cursor position report
    ignore("\033Z"),  // identify
    ignore("\033v"),  // wrap or discard at the line end
    ignore("\033w"),
    ignore("\033t"),  // keypad modes
    ignore("\033u"),
    ignore("\033="),
    ignore("\033>"),
    ignore("\033["),  // hold screen on and off
    ignore("\033\\"),
    ignore("\033<"),  // ANSI mode
    ignore("\033{"),  // keyboard on and off
    ignore("\033}"),
    ignore("\033#"),  // transmit page
};

// H19 keys: cursor keys, Home and the function keys f1-f5.
constexpr TerminalKey h19_keys[] = {
    {Key::up, "\033A"},   {Key::down, "\033B"}, {Key::right, "\033C"}, {Key::left, "\033D"},
    {Key::home, "\033H"}, {Key::f1, "\033S"},   {Key::f2, "\033T"},    {Key::f3, "\033U"},
    {Key::f4, "\033V"},   {Key::f5, "\033W"},   {Key::del, "\x7F"},
};

// TeleVideo 925, whose codes include those of the 912 and 920. Its
// attributes take a column of the screen, shown as a plain blank.
constexpr ScreenSequence televideo_sequences[] = {
    KAVO_COMMON_CONTROLS,
    address("\033="),
    write("\x1E", ecma48::home),
    write("\x0B", ecma48::up),
    write("\x16", ecma48::down),
    write("\x0C", ecma48::right),
    write("\x1A", ecma48::clear_screen),
    write("\033*", ecma48::clear_screen),
    write("\033+", ecma48::clear_screen),
    write("\033:", ecma48::clear_screen),
    write("\033;", ecma48::clear_screen),
    write("\033T", ecma48::clear_to_line_end),
    write("\033t", ecma48::clear_to_line_end),
    write("\033Y", ecma48::clear_to_screen_end),
    write("\033y", ecma48::clear_to_screen_end),
    write("\033E", ecma48::insert_line),
    write("\033R", ecma48::delete_line),
    write("\033Q", ecma48::insert_character),
    write("\033W", ecma48::delete_character),
    write("\033j", ecma48::reverse_line_feed),
    write("\033I", ecma48::back_tab),
    write("\033)", ecma48::half_on, leaves_attributes),
    write("\033(", ecma48::half_off),
    write("\033G0", "\033[0m "),
    write("\033G1", "\033[0m \033[8m", leaves_attributes),
    write("\033G2", "\033[0m \033[5m", leaves_attributes),
    write("\033G3", "\033[0m \033[5;8m", leaves_attributes),
    write("\033G4", "\033[0m \033[7m", leaves_attributes),
    write("\033G5", "\033[0m \033[7;8m", leaves_attributes),
    write("\033G6", "\033[0m \033[5;7m", leaves_attributes),
    write("\033G7", "\033[0m \033[5;7;8m", leaves_attributes),
    write("\033G8", "\033[0m \033[4m", leaves_attributes),
    write("\033G9", "\033[0m \033[4;8m", leaves_attributes),
    write("\033G:", "\033[0m \033[4;5m", leaves_attributes),
    write("\033G;", "\033[0m \033[4;5;8m", leaves_attributes),
    write("\033G<", "\033[0m \033[4;7m", leaves_attributes),
    write("\033G=", "\033[0m \033[4;7;8m", leaves_attributes),
    write("\033G>", "\033[0m \033[4;5;7m", leaves_attributes),
    write("\033G?", "\033[0m \033[4;5;7;8m", leaves_attributes),
    write("\033.0", ecma48::cursor_off, leaves_cursor_hidden),
    write("\033.1", ecma48::cursor_on),
    write("\033.2", ecma48::cursor_on),
    write("\033.3", ecma48::cursor_on),
    write("\033.4", ecma48::cursor_on),
    write("\033b", ecma48::reverse_screen_on, leaves_reverse_screen),
    write("\033d", ecma48::reverse_screen_off),
    ignore("\033G", 1),
    ignore("\033.", 1),
    ignore("\0331"),  // tab stops
    ignore("\0332"),
    ignore("\0333"),
    ignore("\033&"),  // protect mode on and off
    ignore("\033'"),
    ignore("\033\""),  // keyboard unlock and lock
    ignore("\033#"),
    ignore("\033<"),  // key click
    ignore("\033>"),
    ignore("\033g"),  // status line on and off
    ignore("\033h"),
    ignore("\033k"),  // edit modes
    ignore("\033l"),
};

// TeleVideo 912, 920, 925 keys: cursor keys and Home sent control codes.
constexpr TerminalKey televideo_keys[] = {
    {Key::up, "\x0B"},    {Key::down, "\x16"}, {Key::left, "\x08"},
    {Key::right, "\x0C"}, {Key::home, "\x1E"}, {Key::del, "\x7F"},
};

#undef KAVO_COMMON_CONTROLS

constexpr ScreenTable adm3a_screen{adm3a_sequences}, vt52_screen{vt52_sequences}, h19_screen{h19_sequences},
    televideo_screen{televideo_sequences};

// Backspace (and Ctrl+H) of every one of these terminals sent 0x08.
constexpr TerminalKeys adm3a{0x08, adm3a_keys}, vt52{0x08, vt52_keys}, h19{0x08, h19_keys},
    televideo{0x08, televideo_keys};

constexpr std::string_view adm3a_aliases[] = {"kaypro"};
constexpr std::string_view televideo_aliases[] = {"tvi912", "tvi920"};

constexpr TerminalDescription descriptions[] = {
    {TerminalModel::ansi, "ansi", {}, nullptr, nullptr},
    {TerminalModel::adm3a, "adm3a", adm3a_aliases, &adm3a_screen, &adm3a},
    {TerminalModel::vt52, "vt52", {}, &vt52_screen, &vt52},
    {TerminalModel::h19, "h19", {}, &h19_screen, &h19},
    {TerminalModel::televideo, "tvi925", televideo_aliases, &televideo_screen, &televideo},
};

static_assert(std::ranges::all_of(descriptions,
                                  [](const TerminalDescription& description) {
                                      return &description == &descriptions[int(description.model)];
                                  }),
              "the descriptions are in the order of TerminalModel");

}  // namespace

std::span<const TerminalDescription> terminal_models() { return descriptions; }

const TerminalDescription& terminal_description(TerminalModel model) { return descriptions[int(model)]; }

std::optional<TerminalChoice> terminal_named(std::string_view name) {
    for (const TerminalDescription& description : descriptions) {
        if (description.name == name)
            return TerminalChoice{description.model, description.name};
        for (std::string_view alias : description.aliases)
            if (alias == name)
                return TerminalChoice{description.model, alias};
    }
    return std::nullopt;
}

TerminalChoice default_terminal() { return {TerminalModel::ansi, descriptions[0].name}; }

std::string terminal_names() {
    std::string names;
    for (const TerminalDescription& description : descriptions) {
        names.append(names.empty() ? "" : ", ").append(description.name);
        for (std::string_view alias : description.aliases)
            names.append(", ").append(alias);
    }
    return names;
}

}  // namespace host
