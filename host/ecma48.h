// The ECMA-48 (xterm) sequences kavo sends to the host terminal, each spelt once.
#pragma once

#include <string_view>

namespace host::ecma48 {

// Control bytes.
constexpr std::string_view bell = "\a", backspace = "\b", tab = "\t", line_feed = "\n", carriage_return = "\r";
constexpr std::string_view line_end = "\r\n";

// The introducer of a control sequence, and the one that turns off every
// attribute, which a rendition of its own starts with.
constexpr std::string_view control_sequence = "\033[";
constexpr std::string_view plain_rendition = "\033[0";

// Cursor moves.
constexpr std::string_view home = "\033[H";
constexpr std::string_view up = "\033[A", down = "\033[B", right = "\033[C", left = "\033[D";
constexpr std::string_view reverse_line_feed = "\033M";
constexpr std::string_view back_tab = "\033[Z";
constexpr std::string_view save_cursor = "\0337", restore_cursor = "\0338";

// Erasing, and lines and characters inserted or deleted.
constexpr std::string_view clear_screen = "\033[H\033[2J";
constexpr std::string_view clear_to_line_end = "\033[K", clear_to_screen_end = "\033[J";
constexpr std::string_view clear_line = "\033[2K", clear_to_line_start = "\033[1K", clear_to_screen_start = "\033[1J";
constexpr std::string_view insert_line = "\033[L", delete_line = "\033[M";
constexpr std::string_view insert_character = "\033[@", delete_character = "\033[P";

// Attributes and modes.
constexpr std::string_view attributes_off = "\033[0m";
constexpr std::string_view reverse_on = "\033[7m", reverse_off = "\033[27m";
constexpr std::string_view half_on = "\033[2m", half_off = "\033[22m";
constexpr std::string_view underline_on = "\033[4m", underline_off = "\033[24m";
constexpr std::string_view blink_on = "\033[5m", blink_off = "\033[25m";
constexpr std::string_view reverse_only = "\033[0;7m";  // every other attribute off
constexpr std::string_view insert_mode_on = "\033[4h", insert_mode_off = "\033[4l";
constexpr std::string_view cursor_on = "\033[?25h", cursor_off = "\033[?25l";
constexpr std::string_view reverse_screen_on = "\033[?5h", reverse_screen_off = "\033[?5l";
constexpr std::string_view reset_modes = "\033[0m\033[4l\033[?25h";

// The scroll region: the whole screen again.
constexpr std::string_view whole_scroll_region = "\033[r";

// The alternate screen, entered, and left with the whole screen as scroll
// region again.
constexpr std::string_view enter_alternate_screen = "\033[?1049h";
constexpr std::string_view leave_alternate_screen = "\033[r\033[?1049l";

}  // namespace host::ecma48
