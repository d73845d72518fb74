// Command lines as CP/M's command processor scans them: file names into FCB bytes, numbers, command tails and page zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// A file name as the command processor scans it from a command line.
struct CommandName {
    std::uint8_t drive = 0;             // 0: none given; else the letter's code, A = 1 (anything before a colon)
    std::array<std::uint8_t, 11> name;  // name and type, blank-padded; '*' filled out with '?'
    bool valid = true;                  // false when a control character stopped the scan

    bool blank() const { return name[0] == ' '; }
    bool drive_valid() const { return drive <= 16; }
    unsigned wildcards() const;
};

// What a command line gives a program in page zero: the drive code and the 11
// name and type bytes of each default FCB, and the command tail.
struct PageZero {
    std::array<std::uint8_t, 12> fcb1 = blank_name(), fcb2 = blank_name();
    std::string tail;
    bool valid = true;  // false when a control character stopped a name, which the command processor refuses

    static constexpr std::array<std::uint8_t, 12> blank_name() {
        return {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    }
};

// A command line being scanned from left to right: upper case, up to a zero
// byte, as CP/M's command processor takes it.
class CommandScanner {
public:
    explicit CommandScanner(std::string_view line);

    // The next name of the line: blanks skipped, a drive (any character
    // before a colon), up to 8 name characters (more are skipped), and after
    // a dot up to 3 type characters; '*' fills the rest of its part with
    // '?'. Scanning stops at the delimiter after it (the end, a blank or one
    // of = _ . : ; < >); a control character ends it too and makes it invalid.
    CommandName next_name();
    // A decimal number from 0 to 255 as the next name; an empty one is 0.
    std::optional<unsigned> next_number();
    void skip_blanks();
    // Takes the next character when it is one of characters.
    bool take_any_of(std::string_view characters);

    const std::string& line() const { return text; }
    std::size_t position() const { return at; }
    // Where the name scanned last began, which error messages show.
    std::size_t token_start() const { return name_start; }
    // The rest of the line from where scanning stands: after a program's
    // name, its command tail.
    std::string rest() const { return text.substr(at); }

private:
    bool at_delimiter(bool& valid) const;

    std::string text;
    std::size_t at = 0;
    std::size_t name_start = 0;
};

// The page zero of a command tail: the tail in upper case and the FCBs filled
// with its first two names, as the command processor fills them.
PageZero page_zero_of_tail(std::string_view tail);

// The command tail of a program's arguments: each after one blank.
std::string command_tail(const std::vector<std::string>& arguments);

}  // namespace kavo
