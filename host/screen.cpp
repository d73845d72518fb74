// The screen translator: a named terminal's table applied to the bytes a program writes.
#include "host/screen.h"

#include <algorithm>

#include "host/ecma48.h"
#include "host/screen_tables.h"

namespace host {

namespace {

// The three answers match() gives: partial means the bytes so far agree with a code but its
// operands are not all in yet, and whole means exactly the code and its operands.
enum class Match { none, partial, whole };

// How the bytes of a sequence begun so far stand to one code of the table;
// bit 7 of the bytes is ignored.
Match match(const ScreenSequence& sequence, std::span<const std::uint8_t> bytes) {
    // Only the code's own bytes are compared; operand bytes may hold any value. Bytes that run
    // past the code are left for the length checks below.
    const std::size_t fixed = std::min(bytes.size(), sequence.code.size());
    for (std::size_t index = 0; index < fixed; ++index)
        if ((bytes[index] & 0x7F) != std::uint8_t(sequence.code[index]))
            return Match::none;
    const std::size_t length = sequence.code.size() + sequence.operands;
    if (bytes.size() < length)
        return Match::partial;
    // More bytes than code plus operands cannot be this code, because the sequence would already
    // have been whole one byte earlier.
    return bytes.size() == length ? Match::whole : Match::none;
}

// The host's 1-based line or column for an operand byte of a cursor address:
// the value + 32, clamped to the screen (bytes past 0x7F too).
unsigned screen_position(std::uint8_t operand, unsigned size) {
    // Bytes below 32 count as 0. For example, operand 37 gives 5, so position 6; operand 0xFF
    // gives 223, which is clamped to 79, so column 80.
    const unsigned value = operand < 32 ? 0 : operand - 32u;
    return std::min(value, size - 1) + 1;
}

// Writes one or two decimal digits with no leading zero, such as 7 or 24.
void append_number(std::string& text, unsigned number) {
    if (number >= 10)
        text += char('0' + number / 10);
    text += char('0' + number % 10);
}

// ESC [ row ; column H, 1-based.
void append_cursor_address(std::string& text, unsigned row, unsigned column) {
    text += ecma48::control_sequence;
    append_number(text, row);
    text += ';';
    append_number(text, column);
    text += 'H';
}

// SGR turning on exactly attributes.
void append_rendition(std::string& text, std::uint8_t attributes) {
    static constexpr std::pair<std::uint8_t, char> parameters[] = {
        {half_bright, '2'}, {underlined, '4'}, {blinking, '5'}, {reversed, '7'}, {concealed, '8'}};
    // Starting from the plain rendition turns off every attribute not listed. For example,
    // half_bright|reversed adds ";2;7" and then "m".
    text += ecma48::plain_rendition;
    for (const auto& [attribute, parameter] : parameters) {
        if (attributes & attribute) {
            text += ';';
            text += parameter;
        }
    }
    text += 'm';
}

// The numbers of a CSI's parameters (up to eight; an empty one is 0).
struct Parameters {
    // Digits past the eighth parameter keep adding to the eighth, and each value stops at 9999.
    std::array<unsigned, 8> values{};
    std::size_t count = 0;
    // The first value, 1 when it is 0 or missing: a count or a position.
    unsigned first_or_one() const { return count > 0 && values[0] > 0 ? values[0] : 1; }
};

// For example, "5;;12" gives count 3 and values {5, 0, 12}. Any character other than a digit or
// ';' is skipped. Empty text leaves count at 0, and every value stays 0.
Parameters parse_parameters(std::string_view text) {
    Parameters result;
    if (text.empty())
        return result;
    result.count = 1;
    for (char character : text) {
        if (character == ';') {
            if (result.count < result.values.size())
                ++result.count;
        } else if (character >= '0' && character <= '9') {
            unsigned& value = result.values[result.count - 1];
            value = std::min(value * 10 + unsigned(character - '0'), 9999u);
        }
    }
    return result;
}

// 0-based indices of the bottom line and the right-hand column, 23 and 79.
constexpr unsigned last_row = screen_rows - 1, last_column = screen_columns - 1;

// A blank screen, copied from to blank cells: a copy goes much faster than
// filling cells one by one.
constexpr auto blank_cells = [] {
    // Value-initialising the array gives every cell its default of a space with no attributes.
    std::array<ScreenCell, screen_rows * screen_columns> cells{};
    return cells;
}();

// Blanks count cells from first.
void blank(ScreenCell* first, std::size_t count) { std::copy_n(blank_cells.begin(), count, first); }

// The characters the warning may take on the host's last line: all columns
// but the last, so that the line never wraps.
std::size_t warning_room(HostSize size) { return size.columns > 1 ? size.columns - 1 : 1; }

}  // namespace

ScreenModel::ScreenModel() : cells(blank_cells) {}

bool ScreenModel::shows_same(const ScreenModel& other) const {
    return cells == other.cells && row == other.row && column == other.column && rendition == other.rendition &&
           inserting == other.inserting && hidden == other.hidden && reverse == other.reverse;
}

void ScreenModel::append_address(std::string& shown) const { append_cursor_address(shown, row + 1, column + 1); }

// Both indices are included, so erase(5, 5) blanks one cell.
void ScreenModel::erase(unsigned first, unsigned last) { blank(cells.data() + first, last + 1 - first); }

// Moves lines top to the bottom by lines (up when negative), blank lines
// coming in.
void ScreenModel::scroll(unsigned top, int lines) {
    // The scroll always reaches the bottom of the screen. Only the top of the moving block
    // changes.
    ScreenCell* const begin = cells.data() + top * screen_columns;
    ScreenCell* const end = cells.data() + cells.size();
    // lines is clamped to the rows from top down. For example, with top 5 and lines -1, rows 6..23
    // move up to rows 5..22 and row 23 is blanked.
    const unsigned moved = std::min(unsigned(lines < 0 ? -lines : lines), screen_rows - top);
    const unsigned distance = moved * screen_columns;
    if (lines < 0) {
        std::copy(begin + distance, end, begin);
        blank(end - distance, distance);
    } else {
        std::copy_backward(begin, end - distance, end);
        blank(begin, distance);
    }
}

// Clears a pending wrap. At the bottom line the whole screen scrolls up one line and the cursor
// stays on that line. The column is left unchanged.
void ScreenModel::line_feed() {
    wrap_pending = false;
    if (row == last_row)
        scroll(0, -1);
    else
        ++row;
}

void ScreenModel::write_character(char character, std::string& shown) {
    // The character after one placed in column 80 starts the next line. CR LF tells the host to do
    // the same, since the model never lets the host wrap by itself.
    if (wrap_pending) {
        shown += ecma48::line_end;
        column = 0;
        line_feed();
    }
    ScreenCell* line = &cells[row * screen_columns];
    if (inserting)
        std::copy_backward(line + column, line + last_column, line + screen_columns);
    line[column] = {character, rendition};
    shown += character;
    if (column == last_column) {
        wrap_pending = true;
        // After column 80 the cursor stays on that cell. The address puts a wider host's cursor,
        // or one that has already wrapped, back on that cell.
        append_address(shown);
    } else {
        ++column;
    }
}

void ScreenModel::write(std::string_view host, std::string& shown) {
    std::size_t index = 0;
    while (index < host.size()) {
        const char byte = host[index];
        // Bytes at or above 0x80 fail this test on either char signedness. They end in the
        // switch's default case and are dropped.
        if (byte >= 0x20 && byte < 0x7F) {
            write_character(byte, shown);
            ++index;
            continue;
        }
        if (byte != '\033') {
            switch (byte) {
            case '\a': shown += byte; break;
            case '\b':
                wrap_pending = false;
                // Subtracting the bool moves the cursor left one column, except at column 0 where
                // it stays.
                column -= column > 0;
                shown += byte;
                break;
            case '\t':
                wrap_pending = false;
                // Moves to the next multiple of 8, but stops at column 80. For example, column 77
                // gives 80, which is capped at 79. An address is sent rather than the TAB, so that
                // a wider host lands on the same column.
                column = std::min(column / 8 * 8 + 8, last_column);
                append_address(shown);
                break;
            case '\n':
                line_feed();
                shown += byte;
                break;
            case '\r':
                wrap_pending = false;
                column = 0;
                shown += byte;
                break;
            default: break;
            }
            ++index;
            continue;
        }
        // An ESC at the very end of the text has nothing after it to read, so it is dropped.
        if (index + 1 == host.size())
            break;
        const char kind = host[index + 1];
        if (kind != '[') {
            // ESC 7 saves the cursor and rendition in the model only. Nothing is shown, because
            // ESC 8 is spelt out as an address and a rendition.
            if (kind == '7') {
                saved_row = row;
                saved_column = column;
                saved_rendition = rendition;
            } else if (kind == '8') {
                wrap_pending = false;
                row = saved_row;
                column = saved_column;
                rendition = saved_rendition;
                append_address(shown);
                append_rendition(shown, rendition);
            } else if (kind == 'M') {
                wrap_pending = false;
                if (row == 0)
                    scroll(0, 1);
                else
                    --row;
                shown += host.substr(index, 2);
            }
            // ESC followed by any other byte drops both bytes.
            index += 2;
            continue;
        }
        std::size_t end = index + 2;
        while (end < host.size() && ((host[end] >= '0' && host[end] <= '9') || host[end] == ';' || host[end] == '?'))
            ++end;
        // A CSI whose final byte has not arrived is dropped.
        if (end == host.size())
            break;
        control_sequence(host.substr(index + 2, end - index - 2), host[end], host.substr(index, end + 1 - index),
                         shown);
        index = end + 1;
    }
}

// One CSI: its parameter bytes, final byte and the whole sequence.
void ScreenModel::control_sequence(std::string_view parameter_text, char final_byte, std::string_view sequence,
                                   std::string& shown) {
    // A leading '?' marks a private mode, as in ?25 h. It is removed before the numbers are read.
    const bool private_mode = !parameter_text.empty() && parameter_text[0] == '?';
    const Parameters parameters = parse_parameters(private_mode ? parameter_text.substr(1) : parameter_text);
    const unsigned count = parameters.first_or_one();
    const unsigned here = row * screen_columns + column;
    // Only m, h and l leave the cursor where it is, so only they keep a pending wrap.
    if (final_byte != 'm' && final_byte != 'h' && final_byte != 'l')
        wrap_pending = false;
    switch (final_byte) {
    // Moves up by count, but stops at row 0.
    case 'A': row -= std::min(count, row); break;
    case 'B':
        // For example, row 20 with count 5 would reach row 25. The cursor is clamped to row 23,
        // and an address is sent instead of the sequence so that a taller host does not go further
        // down.
        if (row + count > last_row) {
            row = last_row;
            append_address(shown);
            return;
        }
        row += count;
        break;
    case 'C':
        if (column + count > last_column) {
            column = last_column;
            append_address(shown);
            return;
        }
        column += count;
        break;
    case 'D': column -= std::min(count, column); break;
    case 'H':
        // Parameters of 0 or missing mean 1, and both are clamped to the screen. For example, CSI
        // 30;90 H puts the cursor at row 23, column 79.
        row = std::min(count, screen_rows) - 1;
        column =
            parameters.count > 1 && parameters.values[1] > 0 ? std::min(parameters.values[1], screen_columns) - 1 : 0;
        break;
    case 'r':  // the scroll region, which the model's screen always fills, homes the cursor
        row = column = 0;
        break;
    case 'J': {
        // The mode is values[0], which is 0 when no parameter was given. Any mode other than 0, 1
        // or 2 erases nothing.
        const unsigned mode = parameters.values[0];
        if (mode == 0)
            erase(here, unsigned(cells.size()) - 1);
        else if (mode == 1)
            erase(0, here);
        else if (mode == 2)
            erase(0, unsigned(cells.size()) - 1);
        break;
    }
    case 'K': {
        const unsigned mode = parameters.values[0], start = row * screen_columns;
        if (mode == 0)
            erase(here, start + last_column);
        else if (mode == 1)
            erase(start, here);
        else if (mode == 2)
            erase(start, start + last_column);
        break;
    }
    case 'L':
    case 'M':
        scroll(row, final_byte == 'L' ? int(count) : -int(count));
        // Scroll within the lines from the cursor's to the last.
        column = 0;
        shown += sequence;
        // The CR brings the host's cursor to column 0 as well, matching the model.
        shown += '\r';
        return;
    case '@':
    case 'P': {
        ScreenCell* line = &cells[row * screen_columns];
        // The shift is limited to the cells from the cursor to the end of the line. Insert blanks
        // the opened cells and delete blanks the cells vacated at the end.
        const unsigned moved = std::min(count, screen_columns - column);
        if (final_byte == '@') {
            std::copy_backward(line + column, line + screen_columns - moved, line + screen_columns);
            blank(line + column, moved);
        } else {
            std::copy(line + column + moved, line + screen_columns, line + column);
            blank(line + screen_columns - moved, moved);
        }
        break;
    }
    case 'Z':
        // Each step goes to the previous multiple of 8. For example, column 17 goes to 16 and then
        // 8. The loop ends at column 0 whatever count remains.
        for (unsigned step = 0; step < count && column > 0; ++step)
            column = (column - 1) / 8 * 8;
        append_address(shown);
        return;
    case 'h':
    case 'l': {
        const bool on = final_byte == 'h';
        const unsigned mode = parameters.values[0];
        if (!private_mode && mode == 4)
            inserting = on;
        else if (private_mode && mode == 25)
            hidden = !on;
        else if (private_mode && mode == 5)
            reverse = on;
        break;
    }
    case 'm':
        // The loop runs at least once, so that CSI m with no parameters reads values[0] as 0 and
        // resets the rendition.
        for (std::size_t index = 0; index < std::max<std::size_t>(parameters.count, 1); ++index) {
            switch (parameters.values[index]) {
            case 0: rendition = 0; break;
            case 2: rendition |= half_bright; break;
            case 4: rendition |= underlined; break;
            case 5: rendition |= blinking; break;
            case 7: rendition |= reversed; break;
            case 8: rendition |= concealed; break;
            case 22: rendition &= std::uint8_t(~half_bright); break;
            case 24: rendition &= std::uint8_t(~underlined); break;
            case 25: rendition &= std::uint8_t(~blinking); break;
            case 27: rendition &= std::uint8_t(~reversed); break;
            case 28: rendition &= std::uint8_t(~concealed); break;
            default: break;
            }
        }
        break;
    default: break;
    }
    shown += sequence;
}

// The table comes from the model's terminal description. Being null is what passes_through()
// reports.
ScreenTranslator::ScreenTranslator(TerminalModel model) : table(terminal_description(model).screen) {}

std::string_view ScreenTranslator::put(std::uint8_t byte) {
    // Clearing output first is why the returned view lasts only until the next call.
    output.clear();
    feed(byte);
    return output;
}

// Adds one byte to the sequence begun, or starts one, and appends to output
// whatever that completes.
void ScreenTranslator::feed(std::uint8_t byte) {
    const std::uint8_t character = byte & 0x7F;
    // Printable text with nothing pending goes straight to the model, without searching the table.
    if (pending_count == 0 && character >= 0x20 && character < 0x7F) {
        model.write_character(char(character), output);
        return;
    }
    // The raw byte is kept with bit 7 set. match() masks it when comparing the code, and cursor
    // operands keep it.
    pending[pending_count++] = byte;
    const std::span<const std::uint8_t> begun(pending.data(), pending_count);
    bool may_go_on = false;
    // The first code in table order that is whole wins. Any partial match keeps the bytes pending
    // until more arrive.
    for (const ScreenSequence& sequence : table->sequences) {
        const Match result = match(sequence, begun);
        if (result == Match::whole) {
            pending_count = 0;
            modes |= sequence.leaves;
            if (sequence.addresses_cursor)
                emit_cursor_address(begun[sequence.code.size()], begun[sequence.code.size() + 1]);
            else
                model.write(sequence.host, output);
            return;
        }
        may_go_on = may_go_on || result == Match::partial;
    }
    if (may_go_on)
        return;
    // No code begins so: its first byte (an ESC, or a control byte the
    // terminal ignored) is dropped, and the rest is read again as text.
    const std::array<std::uint8_t, 8> rest = pending;
    const std::size_t rest_count = pending_count;
    pending_count = 0;
    for (std::size_t index = 1; index < rest_count; ++index)
        feed(rest[index]);
}

void ScreenTranslator::emit_cursor_address(std::uint8_t row, std::uint8_t column) {
    std::string address;
    // The address goes through the model so that the model's cursor follows it.
    append_cursor_address(address, screen_position(row, screen_rows), screen_position(column, screen_columns));
    model.write(address, output);
}

std::string_view ScreenTranslator::put_text(std::string_view text) {
    output.clear();
    // Bytes other than printable ASCII, CR and LF are dropped. Each kept byte passes through
    // write() so that wrapping and line feeds behave as for the program's own output.
    for (char character : text)
        if ((character >= 0x20 && character < 0x7F) || character == '\r' || character == '\n')
            model.write({&character, 1}, output);
    return output;
}

std::string ScreenTranslator::mode_resets() const {
    std::string resets;
    if (modes & leaves_attributes)
        resets += ecma48::attributes_off;
    if (modes & leaves_insert_mode)
        resets += ecma48::insert_mode_off;
    if (modes & leaves_cursor_hidden)
        resets += ecma48::cursor_on;
    if (modes & leaves_reverse_screen)
        resets += ecma48::reverse_screen_off;
    return resets;
}

std::string_view ScreenTranslator::finish() {
    pending_count = 0;
    // Resetting modes makes a second finish() return nothing.
    output = mode_resets();
    modes = 0;
    return output;
}

// The first of the wordings, from the fullest to the tersest, that fits the
// room the warning's line has; the tersest, cut, when none does.
std::string small_screen_warning(HostSize size, std::string_view terminal_name) {
    // A host at least 80 x 24 needs no warning.
    if (size.rows >= screen_rows && size.columns >= screen_columns)
        return {};
    const std::string host = std::to_string(size.columns) + " x " + std::to_string(size.rows);
    const std::string name(terminal_name);
    const std::string wordings[] = {
        "kavo: warning: the terminal is " + host + ", smaller than the 80 x 24 screen of " + name,
        "kavo: warning: terminal " + host + ", smaller than " + name + "'s 80 x 24",
        "kavo: terminal " + host + ", smaller than " + name + "'s 80 x 24",
        "kavo: terminal " + host + " < 80 x 24",
        host + " < 80 x 24",
    };
    const std::size_t room = warning_room(size);
    for (const std::string& wording : wordings)
        if (wording.size() <= room)
            return wording;
    // When no wording fits, the last one is returned whole, and append_warning cuts it to the
    // room. For example, a host 20 x 10 has room for 19, and "20 x 10 < 80 x 24" is 17 characters.
    return wordings[std::size(wordings) - 1];
}

namespace {

// The cursor where the model has it (inside the host's screen), its
// attributes, and insert mode when on.
void append_cursor_and_modes(std::string& text, const ScreenModel& model, HostSize size) {
    // The model's cursor is clamped into a smaller host, landing on its last row or column.
    append_cursor_address(text, std::min(model.cursor_row() + 1, size.rows),
                          std::min(model.cursor_column() + 1, size.columns));
    append_rendition(text, model.attributes());
    if (model.insert_mode())
        text += ecma48::insert_mode_on;
}

// warning on the host's last line, in reverse video and cut to fit; the
// attributes are plain after it and insert mode is off before it.
void append_warning(std::string& text, HostSize size, std::string_view warning) {
    append_cursor_address(text, size.rows, 1);
    text += ecma48::reverse_only;
    const std::size_t room = warning_room(size);
    text += warning.substr(0, room);
    text += ecma48::attributes_off;
    // The rest of the line is cleared only when the text leaves some of it empty.
    if (warning.size() < room)
        text += ecma48::clear_to_line_end;
}

}  // namespace

std::string redraw_screen(const ScreenModel& model, HostSize size, std::string_view warning) {
    // A reported size of 0 is treated as 1, so that the arithmetic below stays above zero.
    size.rows = std::max(size.rows, 1u);
    size.columns = std::max(size.columns, 1u);
    std::string text;
    text.append(ecma48::cursor_off).append(ecma48::attributes_off).append(ecma48::insert_mode_off);
    // The model's lines are a scroll region of their own when the host has
    // more, the warning's line among them.
    const unsigned region = std::min(screen_rows, warning.empty() ? size.rows : size.rows - 1);
    if (region < size.rows && region >= 2) {
        text.append(ecma48::control_sequence).append("1;");
        append_number(text, region);
        text += 'r';
    } else {
        text += ecma48::whole_scroll_region;
    }
    text += ecma48::clear_screen;
    const unsigned rows = std::min(screen_rows, size.rows), columns = std::min(screen_columns, size.columns);
    std::uint8_t attributes = 0;
    for (unsigned row = 0; row < rows; ++row) {
        unsigned end = columns;
        // Trailing default cells are not drawn, because the screen has just been cleared. A line
        // that is entirely default is skipped.
        while (end > 0 && model.cell(row, end - 1) == ScreenCell{})
            --end;
        if (end == 0)
            continue;
        append_cursor_address(text, row + 1, 1);
        for (unsigned column = 0; column < end; ++column) {
            const ScreenCell& cell = model.cell(row, column);
            // The rendition carries over from cell to cell and row to row, so SGR is sent only
            // where it changes.
            if (cell.attributes != attributes) {
                attributes = cell.attributes;
                append_rendition(text, attributes);
            }
            text += cell.character;
        }
    }
    // append_warning ends with the attributes off, so the reset is only needed when there is no
    // warning.
    if (!warning.empty())
        append_warning(text, size, warning);
    else if (attributes != 0)
        text += ecma48::attributes_off;
    if (model.reverse_screen())
        text += ecma48::reverse_screen_on;
    append_cursor_and_modes(text, model, size);
    if (!model.cursor_hidden())
        text += ecma48::cursor_on;
    return text;
}

std::string show_warning(const ScreenModel& model, HostSize size, std::string_view warning) {
    // Insert mode is turned off first so that the warning overwrites the line.
    // append_cursor_and_modes turns it back on afterwards.
    std::string text(model.insert_mode() ? ecma48::insert_mode_off : "");
    append_warning(text, size, warning);
    append_cursor_and_modes(text, model, size);
    return text;
}

std::string translate_screen(TerminalModel model, std::span<const std::uint8_t> program_output) {
    ScreenTranslator translator(model);
    // For a model that passes through, the output is a plain copy of the program's bytes.
    if (translator.passes_through())
        return {program_output.begin(), program_output.end()};
    std::string result;
    for (std::uint8_t byte : program_output)
        result += translator.put(byte);
    // The end of the run drops an incomplete sequence and adds the mode resets.
    result += translator.finish();
    return result;
}

}  // namespace host
