// Command lines as CP/M's command processor scans them: one scanner for the command processor and the loader.
#include "machine/command_line.h"

#include <algorithm>

#include "host/ascii.h"

namespace kavo {

namespace {}  // namespace

// The scan has already turned each '*' into '?' throughout its part, so this counts every position
// the name leaves open, e.g. "A*.C?" has 8 name positions, 7 of them '?', plus 1 in the type: 8.
unsigned CommandName::wildcards() const { return unsigned(std::count(name.begin(), name.end(), '?')); }

// A line with no zero byte is kept whole, because find gives npos and substr(0, npos) takes
// everything. Upper-casing here means each later comparison and every FCB byte sees capitals only.
CommandScanner::CommandScanner(std::string_view line) : text(line.substr(0, line.find('\0'))) {
    std::transform(text.begin(), text.end(), text.begin(), host::ascii_upper<char>);
}

void CommandScanner::skip_blanks() {
    while (at < text.size() && text[at] == ' ')
        ++at;
}

bool CommandScanner::take_any_of(std::string_view characters) {
    if (at >= text.size() || characters.find(text[at]) == std::string_view::npos)
        return false;
    ++at;
    return true;
}

bool CommandScanner::at_delimiter(bool& valid) const {
    // The end of the line counts as a delimiter, so callers can treat running out of text as an
    // ordinary stop.
    if (at >= text.size())
        return true;
    const auto character = std::uint8_t(text[at]);
    if (character < 0x20) {
        valid = false;
        return true;
    }
    return std::string_view(" =_.:;<>").find(char(character)) != std::string_view::npos;
}

CommandName CommandScanner::next_name() {
    skip_blanks();
    name_start = at;
    CommandName result;
    result.name.fill(' ');
    // Any single character before a colon is taken as a drive, and subtracting '@' maps 'A' to 1
    // and 'P' to 16. A digit such as '1' wraps as a uint8_t to 241, which drive_valid then
    // refuses.
    if (at + 1 < text.size() && text[at + 1] == ':') {
        result.drive = std::uint8_t(text[at] - '@');
        at += 2;
    }
    const auto scan_part = [&](std::size_t first, std::size_t length) {
        for (std::size_t index = first; index < first + length && !at_delimiter(result.valid); ++index) {
            if (text[at] == '*') {
                result.name[index] = '?';
            } else {
                result.name[index] = std::uint8_t(text[at]);
                ++at;
            }
        }
        // Characters beyond 8 for the name or 3 for the type are dropped, as is a '*' that was
        // left standing.
        while (!at_delimiter(result.valid))
            ++at;
    };
    scan_part(0, 8);
    // A type is read only after a dot. Without one, its 3 bytes stay blank.
    if (at < text.size() && text[at] == '.') {
        ++at;
        scan_part(8, 3);
    }
    return result;
}

std::optional<unsigned> CommandScanner::next_number() {
    const CommandName field = next_name();
    if (!field.valid || field.drive != 0)
        return std::nullopt;
    unsigned value = 0;
    std::size_t index = 0;
    for (; index < field.name.size() && field.name[index] != ' '; ++index) {
        const unsigned digit = field.name[index] - '0';
        // The check after each digit stops the value before it can overflow: "256" reaches 25,
        // then 25*10+6 = 256 > 255, and the number is refused.
        if (digit > 9 || (value = value * 10 + digit) > 255)
            return std::nullopt;
    }
    // Anything left after the digits is refused, so "12.3" fails on its type byte. A name that
    // scans empty leaves value at 0.
    for (; index < field.name.size(); ++index)
        if (field.name[index] != ' ')
            return std::nullopt;
    return value;
}

PageZero page_zero_of_tail(std::string_view tail) {
    CommandScanner scanner(tail);
    PageZero page_zero;
    page_zero.tail = scanner.line();
    // If the tail holds fewer than two names, next_name returns drive 0 and blanks, so the unused
    // FCB stays blank. valid holds only if both scans were free of control characters.
    for (std::array<std::uint8_t, 12>* fcb : {&page_zero.fcb1, &page_zero.fcb2}) {
        const CommandName argument = scanner.next_name();
        page_zero.valid = page_zero.valid && argument.valid;
        (*fcb)[0] = argument.drive;
        std::copy(argument.name.begin(), argument.name.end(), fcb->begin() + 1);
    }
    return page_zero;
}

std::string command_tail(const std::vector<std::string>& arguments) {
    std::string tail;
    // The result starts with a blank whenever there is an argument, and it is empty when there are
    // none.
    for (const std::string& argument : arguments)
        tail += ' ' + argument;
    return tail;
}

}  // namespace kavo
