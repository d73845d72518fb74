// The command-line scanner alone: names, numbers and the page zero of a tail, as the command processor and the loader scan them.
#include <gtest/gtest.h>

#include <string>

#include "machine/command_line.h"

namespace {

// Renders a scanned name for comparison: a drive letter and colon only when drive is nonzero, then
// the name's bytes, with " (invalid)" appended when the scanner cleared valid.
std::string shown(const kavo::CommandName& name) {
    // Drive numbers map to letters by offset from '@', the character just before 'A', so drive 2
    // gives "B:".
    std::string text = name.drive == 0 ? "" : std::string(1, char('@' + name.drive)) + ":";
    text += std::string(name.name.begin(), name.name.end());
    return name.valid ? text : text + " (invalid)";
}

TEST(CommandScanner, NamesOneAfterAnother) {
    struct Case {
        const char* line;
        std::vector<std::string> names;
    };
    // Each expected name is space-padded to its full field. Passed as const char*, "cut\0hidden"
    // ends at the NUL, so the scanner sees only "cut" and gives a blank name after it.
    const Case cases[] = {
        // A name stops at '=', and so does every name after it.
        {"pip b:=a:x.com", {"PIP        ", "B:           ", "           "}},
        {"  one   two.t  ", {"ONE        ", "TWO     T  "}},
        {"longfilename.typex", {"LONGFILETYP"}},
        {"*.* a*.b*", {"???????????", "A???????B??"}},
        {"a.b.c", {"A       B  ", "        C  "}},
        {"x;y<z>w", {"X          ", "           "}},
        {"ren new_old", {"REN        ", "NEW        "}},
        {"bad\x01name", {"BAD         (invalid)"}},
        {"cut\0hidden", {"CUT        ", "           "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A single scanner serves each line: every next_name call resumes where the previous one
        // stopped, so the names are checked in order.
        kavo::CommandScanner scanner(c.line);
        for (const std::string& name : c.names)
            EXPECT_EQ(shown(scanner.next_name()), name);
    }
}

TEST(CommandScanner, NumbersUpTo255) {
    // An expected value of std::nullopt marks text that next_number rejects: 256 is past a byte,
    // and "12a" and "b:1" are not plain digits.
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"0", 0},    {"", 0}, {"255", 255}, {"256", std::nullopt}, {"12a", std::nullopt}, {"b:1", std::nullopt},
        {" 07 ", 7},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kavo::CommandScanner(text).next_number(), value);
    }
}

TEST(CommandScanner, TailGivesPageZero) {
    const kavo::PageZero page_zero = kavo::page_zero_of_tail(" b:foo*.c x.y extra");
    EXPECT_TRUE(page_zero.valid);
    EXPECT_EQ(page_zero.tail, " B:FOO*.C X.Y EXTRA");
    // The literal is split because "\x02F" would read F as another hex digit. Byte 2 is drive B,
    // and '*' fills the rest of the name field with '?'.
    EXPECT_EQ(std::string(page_zero.fcb1.begin(), page_zero.fcb1.end()), "\x02"
                                                                         "FOO?????C  ");
    // The string is built from a char because a literal starting with '\0' ends there. With no
    // drive given, the first byte is 0.
    EXPECT_EQ(std::string(page_zero.fcb2.begin(), page_zero.fcb2.end()), std::string(1, '\0') + "X       Y  ");
    EXPECT_FALSE(kavo::page_zero_of_tail(" a\tb").valid);
    // Each argument gets one leading space, so the empty argument leaves two spaces in a row: " a"
    // + " " + " b c".
    EXPECT_EQ(kavo::command_tail({"a", "", "b c"}), " a  b c");
}

}  // namespace
