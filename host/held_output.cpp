// Held console output written out to standard output, and the cursor followed through it.
#include "host/held_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/descriptor.h"
#include "host/ecma48.h"

namespace host {

// Follows the bytes one at a time through the state kept in escape, so a sequence split between
// two writes is followed across calls. ESC with any byte other than [ is a two-byte escape that
// counts as moving the cursor. For example, ESC [ 2 J leaves at_line_start as it was, while ESC [
// 5 A clears it.
void LineFollower::follow(std::span<const std::uint8_t> written) {
    for (const std::uint8_t byte : written) {
        if (escape == Escape::begun) {
            escape = byte == '[' ? Escape::control_sequence : Escape::none;
            if (byte != '[')
                at_line_start = false;
        } else if (escape == Escape::control_sequence) {
            // Parameter and intermediate bytes stay inside the sequence. The first byte in 0x40 to
            // 0x7E ends it.
            if (byte >= 0x40 && byte <= 0x7E) {
                // The final byte: attributes, erasing and modes leave the cursor.
                escape = Escape::none;
                if (byte != 'm' && byte != 'K' && byte != 'J' && byte != 'h' && byte != 'l')
                    at_line_start = false;
            }
        } else if (byte == 0x1B) {
            escape = Escape::begun;
        } else if (byte == '\r' || (byte == '\n' && line_feed_returns)) {
            at_line_start = true;
        } else if (byte >= 0x20 || byte == '\t') {
            // Other control bytes below 0x20, such as BEL, match no branch and leave at_line_start
            // alone.
            at_line_start = false;
        }
    }
}

int write_held(HeldOutput& output) {
    const std::size_t length = output.length.load(std::memory_order_relaxed);
    // Keeps the loads of error and bytes below from moving above the load of length, as a signal
    // handler sees them.
    std::atomic_signal_fence(std::memory_order_acquire);
    int error = output.error.load(std::memory_order_relaxed);
    // After a failed write nothing more goes out. The length is still cleared below, so the held
    // bytes are dropped.
    if (length > 0 && error == 0) {
        if (output.line.active)
            output.line.follow({output.bytes.data(), length});
        error = write_all(STDOUT_FILENO, output.bytes.data(), length);
        output.error.store(error, std::memory_order_relaxed);
        // This is the final byte of this batch: "ok\n" leaves '\n'. It is set whether or not the
        // write succeeded.
        output.last_written = output.bytes[length - 1];
    }
    // The length is cleared on every path, so the same bytes are never written twice.
    output.length.store(0, std::memory_order_relaxed);
    return error;
}

int end_output(HeldOutput& output, std::string_view ending) {
    int error = write_held(output);
    // Written even after an output error, whose terminal may still take it.
    write_all(STDOUT_FILENO, ending);
    // Setting at_line_start makes a second call, such as one from a handler after main code has
    // ended, write no second CR LF.
    if (error == 0 && output.line.active && !output.line.at_line_start) {
        error = write_all(STDOUT_FILENO, ecma48::line_end);
        output.error.store(error, std::memory_order_relaxed);
        output.line.at_line_start = true;
    }
    return error;
}

int report_output_error(int error) {
    // A reader that went away prints nothing and gives status 0.
    if (error == 0 || error == EPIPE)
        return 0;
    // strerrordesc_np gives null for a number it does not know. That part is then skipped, while
    // the prefix and the newline still go out.
    const char* parts[] = {"kavo: standard output: ", strerrordesc_np(error), "\n"};
    for (const char* part : parts)
        if (part)
            write_all(STDERR_FILENO, part);
    return 1;
}

}  // namespace host
