// kavo's signal handlers and the process-wide state they use, and the blocking of signals for a scope.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/held_output.h"

namespace host {

// Ctrl+\, which ends a run. Its status is the shell's for a run the user
// interrupted (128 + SIGINT); SIGQUIT from elsewhere ends it with the status
// the shell reports for a process SIGQUIT ended (128 + SIGQUIT), as every
// other program of the job that got it reports: the run did not finish, and
// kavo only spares the core dump and the raw terminal.
constexpr std::uint8_t quit_key = 0x1C;
constexpr int quit_key_status = 128 + SIGINT;

// Bytes read from the terminal and not yet decoded into keys. While the
// program runs, the SIGIO handler reads what is typed into it (so it finds
// Ctrl+\ at once); main code uses it with SIGIO blocked.
struct TypedBytes {
    std::array<std::uint8_t, 4096> bytes{};
    std::atomic<std::size_t> count{0};
};

// What the ending handlers write after held output: the resets of the modes
// the translated screen turned on, and the leaving of the alternate screen.
struct EndingBytes {
    std::array<char, 64> bytes{};
    std::size_t length = 0;

    std::string_view text() const { return {bytes.data(), length}; }
};

// The process-wide state of the signal handlers, which write out held output
// and put the terminal back wherever the run happens to be, so they need it
// outside any object. Main code sets each part before it installs the
// handlers that use it, or changes it with them blocked.
struct SignalState {
    HeldOutput* output = nullptr;
    int descriptor = -1;  // the terminal kavo put in raw mode; -1 when it changed none
    TypedBytes* typed = nullptr;
    int watch = -1;            // the terminal's descriptor for SIGIO; -1 without one
    termios saved_settings{};  // as kavo found the terminal
    termios raw_settings{};    // as kavo sets it
    termios raw_in_force{};    // raw mode as the terminal reports it back, to recognise it
    EndingBytes ending;
    // Set by SIGWINCH, which also writes a byte into the pipe whose other end
    // a wait for a key polls.
    volatile sig_atomic_t resize_requested = 0;
    int resize_writer = -1;
};
extern SignalState signal_state;

// When kavo needs its handler on a signal, from the least to the most: for
// every run, while output is held, or only to put a changed terminal back.
enum class HandlerNeed { always, held_output, terminal };

// Blocks the signals of a set while it lives, when block is true, and puts
// the mask back as it found it at its end.
class SignalsBlocked {
public:
    explicit SignalsBlocked(const sigset_t& set, bool block = true) : block(block) {
        if (block)
            sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalsBlocked() {
        if (block)
            sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    bool block;
    sigset_t previous;
};

// The set of one signal.
sigset_t signal_set_of(int signal_number);
// Every signal kavo handles, or only those whose handlers may end the run,
// writing out held output.
sigset_t set_of_handled(bool ending_only);

// Installs the handlers needed up to need (in the order always, held output,
// terminal) that installed does not have yet, but none on a signal ignored at
// the start; installed has bit i for the i-th handled signal.
void install_handlers(HandlerNeed need, unsigned& installed);
// Gives every signal in installed its default action back; installed becomes 0.
void remove_handlers(unsigned& installed);
// The signal number's bit in what install_handlers fills.
unsigned bit_of(int signal_number);

// Puts handler on the signal, which runs with every handled signal blocked.
void install(int signal_number, void (*handler)(int));
// True when the signal is ignored.
bool ignored(int signal_number);

// The handler of SIGWINCH: it sets resize_requested and writes to
// resize_writer.
void note_resize(int);

}  // namespace host
