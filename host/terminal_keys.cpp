// The console's key input: raw keys from the terminal decoded, or script text read from standard input.
#include "host/terminal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/keys.h"
#include "host/raw_terminal.h"

namespace host {

namespace {

// How long a lone Escape waits for the rest of a sequence: terminals send a
// key's sequence in one piece, far faster than anyone types.
constexpr int escape_wait_milliseconds = 30;

// The looks in a row, with no read between, after which a program is taken
// to wait for a key by looking, and sees script text (Terminal::look_for_key).
// A program waiting so asks a million times in well under a second; a BASIC
// interpreter, which looks for Ctrl+C once a statement, runs a million
// statements without a read of its script only in a long computation.
constexpr std::uint32_t script_patience = 1u << 20;

}  // namespace

// Waits up to timeout_milliseconds (-1: for ever) for bytes from the terminal
// and appends them to the typed bytes. False when none came; at the end of
// the terminal's input (it hung up) ended becomes true, and when Ctrl+\ came
// the run ends.
bool Terminal::receive(int timeout_milliseconds) {
    // SIGIO is held off while main code uses the typed bytes.
    const SignalsBlocked typed_bytes_taken(signal_set_of(SIGIO), watch >= 0);
    if (!terminal_readable(timeout_milliseconds))
        return false;
    const std::size_t count = typed.count.load(std::memory_order_relaxed);
    const ssize_t received = read(descriptor, typed.bytes.data() + count, typed.bytes.size() - count);
    if (received > 0) {
        const auto begin = typed.bytes.begin() + count;
        if (std::find(begin, begin + received, quit_key) != begin + received) {
            quit();
            return false;
        }
        typed.count.store(count + std::size_t(received), std::memory_order_relaxed);
        return true;
    }
    if (received == 0 || (errno != EINTR && errno != EAGAIN))
        ended = true;
    return false;
}

// readable() for the terminal, but a resize while it waits is redrawn at
// once, and the wait goes on.
bool Terminal::terminal_readable(int timeout_milliseconds) {
    if (resize_reader < 0)
        return readable(descriptor, timeout_milliseconds);
    while (true) {
        pollfd requests[2] = {{descriptor, POLLIN, 0}, {resize_reader, POLLIN, 0}};
        const int ready = poll(requests, 2, timeout_milliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (requests[0].revents != 0)
            return true;
        // The byte in the pipe is the resize, whatever became of the flag.
        signal_state.resize_requested = 1;
        flush();
    }
}

// Takes length bytes off the front of the typed bytes; SIGIO is blocked.
void Terminal::consume(std::size_t length) {
    const std::size_t count = typed.count.load(std::memory_order_relaxed);
    std::copy(typed.bytes.begin() + length, typed.bytes.begin() + count, typed.bytes.begin());
    typed.count.store(count - length, std::memory_order_relaxed);
}

// Ctrl+\: the keys typed are dropped and the run ends with its status.
void Terminal::quit() {
    typed.count.store(0, std::memory_order_relaxed);
    second_byte.reset();
    quit_typed = true;
    ended = true;
}

bool Terminal::key_waiting() {
    // A job in the background has no keys; one brought to the foreground
    // takes the terminal now.
    if (terminal_untaken && !(in_foreground(STDIN_FILENO) && take_terminal()))
        return false;
    if (descriptor < 0) {
        if (!script_ahead)
            script_ahead = read_script(false);
        return script_ahead.has_value();
    }
    // Bytes already read are a key for sure (a lone Escape at worst), so
    // more are read only when none are left: typed-ahead keys wait in the
    // terminal, not here (unless the SIGIO handler took them).
    if (second_byte || typed.count.load(std::memory_order_relaxed) > 0)
        return true;
    if (!ended && readable(descriptor, 0))
        receive(0);
    return typed.count.load(std::memory_order_relaxed) > 0;
}

bool Terminal::look_for_key() {
    if (descriptor >= 0 || terminal_untaken)
        return key_typed();
    if (!script_shown && ++unanswered_looks >= script_patience)
        script_shown = true;
    return script_shown && (key_waiting() || (script_closed && looked_key_taken));
}

std::uint8_t Terminal::read_key() {
    flush();
    if (terminal_untaken && wait_for_foreground(STDIN_FILENO))
        take_terminal();
    terminal_untaken = false;
    if (descriptor < 0) {
        // A key read ahead is one a look or a read without wait found.
        if (script_ahead) {
            looked_key_taken = script_shown;
        } else {
            script_shown = looked_key_taken = false;
            unanswered_looks = 0;
        }
        const std::optional<std::uint8_t> key = script_ahead ? script_ahead : read_script(true);
        script_ahead.reset();
        if (!key)
            ended = true;
        return key.value_or(0x0D);
    }
    if (second_byte) {
        const std::uint8_t code = *second_byte;
        second_byte.reset();
        return code;
    }
    // SIGIO is held off while main code uses the typed bytes.
    const SignalsBlocked typed_bytes_taken(signal_set_of(SIGIO), watch >= 0);
    const auto typed_so_far = [this] {
        return std::span<const std::uint8_t>(typed.bytes.data(), typed.count.load(std::memory_order_relaxed));
    };
    DecodedKey key;
    while ((key = decode_key(typed_so_far(), false, key_model, key_profile)).length == 0) {
        if (ended)
            return 0x0D;
        const bool sequence_begun = !typed_so_far().empty();
        if (!receive(sequence_begun ? escape_wait_milliseconds : -1) && sequence_begun && !ended) {
            key = decode_key(typed_so_far(), true, key_model, key_profile);
            break;
        }
    }
    consume(key.length);
    if (key.count == 2)
        second_byte = key.bytes[1];
    return key.bytes[0];
}

// The next key of the script text on standard input; nothing at its end, or
// when wait is false and no byte is there yet. Reads one byte at a time, so
// that what the run leaves unread stays for the next reader of the stream.
std::optional<std::uint8_t> Terminal::read_script(bool wait) {
    while (!script_closed) {
        if (!wait && !readable(STDIN_FILENO, 0))
            return std::nullopt;
        std::uint8_t byte;
        const ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN && !wait)
                return std::nullopt;
            readable(STDIN_FILENO, -1);
            continue;
        }
        if (count != 1) {
            script_closed = true;
            break;
        }
        const bool follows_return = after_return;
        after_return = byte == '\r';
        if (byte == '\n') {
            if (follows_return)
                continue;
            byte = '\r';
        }
        if (byte == 0x08)
            byte = 0x7F;
        line_open = byte != '\r';
        return byte;
    }
    if (!line_open)
        return std::nullopt;
    line_open = false;
    return 0x0D;
}

}  // namespace host
