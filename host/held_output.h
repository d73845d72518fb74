// Console output held until it is written out, and where it left the terminal's cursor; written out by main code
// and by the signal handlers that end a run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace host {

// Where the output written to a terminal left its cursor, as far as the
// start of a line goes: CR puts the cursor there, LF keeps its column (but on
// a terminal that returns on LF), text and escape sequences that may move
// the cursor take it away from there; other control bytes, and sequences that
// only set attributes or modes or erase, leave it as it was.
struct LineFollower {
    bool active = false;             // standard output is a terminal
    bool line_feed_returns = false;  // that terminal's ONLCR is on
    bool at_line_start = true;       // a run starts after the shell's Enter
    enum class Escape : std::uint8_t { none, begun, control_sequence } escape = Escape::none;

    void follow(std::span<const std::uint8_t> written);
};

// Console output not yet written. The signal handlers that end a run write
// it out, so the length is an atomic that a handler may read at any moment.
struct HeldOutput {
    std::array<std::uint8_t, 1 << 16> bytes{};
    std::atomic<std::size_t> length{0};
    std::atomic<int> error{0};         // errno of the write that failed; 0 while output works
    LineFollower line;                 // followed as held output is written out
    std::uint8_t last_written = '\n';  // the last byte written out
};

// Writes out held output, unless an earlier write failed; the errno of a
// failure, or 0. Main code holds the ending signals blocked while it writes,
// so a handler never writes the same bytes again.
int write_held(HeldOutput& output);

// The end of the output of a run: held output written out, then ending (the
// resets of the modes a translated screen turned on, the leaving of the
// alternate screen), then CR LF when the cursor of the terminal it goes to
// stands inside a line, so that the shell's prompt starts a line of its own.
// The errno of a failure, or 0. Safe in a signal handler.
int end_output(HeldOutput& output, std::string_view ending);

// The exit status after output that failed with error (0: it did not): 1,
// with one line on standard error; a reader that went away (EPIPE) ends the
// run quietly with 0. Safe in a signal handler.
int report_output_error(int error);

}  // namespace host
