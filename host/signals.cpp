// The signal handlers that end a run, stop and resume it, take typed keys and note a resize, and their table.
#include "host/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "host/raw_terminal.h"

namespace host {

SignalState signal_state;

namespace {

// SIGQUIT from elsewhere than the keys of a raw terminal (see quit_key).
constexpr int quit_signal_status = 128 + SIGQUIT;

void end_run(int);
void die_of(int);
void take_typed(int);
void stop(int);
void resume(int);

// Every signal kavo may handle, with its handler, when it is needed (SIGQUIT,
// from Ctrl+\ on a terminal not in raw mode, ends every run cleanly,
// wherever the keys come from), and whether the handler may end the run,
// writing out held output.
using Need = HandlerNeed;
struct HandledSignal {
    int number;
    void (*handler)(int);
    Need need;
    bool ending;
};
constexpr HandledSignal handled_signals[] = {
    {SIGTERM, die_of, Need::held_output, true}, {SIGHUP, die_of, Need::held_output, true},
    {SIGINT, die_of, Need::held_output, true},  {SIGQUIT, end_run, Need::always, true},
    {SIGIO, take_typed, Need::terminal, true},  {SIGTSTP, stop, Need::terminal, false},
    {SIGCONT, resume, Need::terminal, false},
};

void unblock(int signal_number) {
    const sigset_t set = signal_set_of(signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Puts the terminal back as kavo found it, if it is in kavo's raw mode.
void restore_saved_terminal() {
    restore_terminal(signal_state.descriptor, TCSANOW, signal_state.saved_settings, signal_state.raw_in_force);
}

// Ends the process with status, or with 1 after reporting that output could
// not be written, once the output is ended and the terminal put back. Files
// are written through unbuffered descriptors, so nothing is lost.
[[noreturn]] void end_process(int status) {
    const int output_status = report_output_error(end_output(*signal_state.output, signal_state.ending.text()));
    restore_saved_terminal();
    _exit(output_status != 0 ? output_status : status);
}

// SIGQUIT, which Ctrl+\ raises through a terminal not in raw mode (or
// someone sends): the user ends the run.
void end_run(int) { end_process(quit_signal_status); }

// SIGTERM, SIGHUP, SIGINT: the output is ended and the terminal put back,
// then the process dies of the signal as it would have without a handler.
void die_of(int signal_number) {
    end_output(*signal_state.output, signal_state.ending.text());
    restore_saved_terminal();
    install(signal_number, SIG_DFL);
    unblock(signal_number);
    raise(signal_number);
}

// SIGIO: keys arrived at the raw terminal while main code is not reading
// them, as when the program computes. They are read at once, so that a
// Ctrl+\ among them ends the run even when the program never asks for a
// key; the others wait in the typed bytes, in order. In the background the
// keys are the shell's, and nothing is read.
void take_typed(int) {
    const int saved_errno = errno;
    if (signal_state.watch >= 0 && in_foreground(signal_state.watch)) {
        TypedBytes& typed = *signal_state.typed;
        std::size_t count = typed.count.load(std::memory_order_relaxed);
        ssize_t received;
        while (count < typed.bytes.size() &&
               (received = read(signal_state.watch, typed.bytes.data() + count, typed.bytes.size() - count)) > 0) {
            const auto begin = typed.bytes.begin() + count;
            if (std::find(begin, begin + received, quit_key) != begin + received)
                end_process(quit_key_status);
            count += std::size_t(received);
        }
        std::atomic_signal_fence(std::memory_order_release);
        typed.count.store(count, std::memory_order_relaxed);
    }
    errno = saved_errno;
}

// SIGCONT: raw mode returns when the job goes on in the foreground. In the
// background the terminal is the shell's; a read stops the job there.
void resume(int) {
    const int saved_errno = errno;
    if (in_foreground(signal_state.descriptor))
        set_terminal(signal_state.descriptor, TCSANOW, signal_state.raw_settings);
    errno = saved_errno;
}

// SIGTSTP: the terminal is put back for the shell, the process stops, and raw
// mode returns when it goes on. In an orphaned process group the kernel
// discards the stop, and raw mode returns at once.
void stop(int) {
    const int saved_errno = errno;
    restore_saved_terminal();
    install(SIGTSTP, SIG_DFL);
    unblock(SIGTSTP);
    raise(SIGTSTP);
    install(SIGTSTP, stop);
    resume(SIGCONT);
    errno = saved_errno;
}

}  // namespace

// SIGWINCH: the host terminal's size changed. Main code redraws the screen.
void note_resize(int) {
    const int saved_errno = errno;
    signal_state.resize_requested = 1;
    const char byte = 0;
    if (write(signal_state.resize_writer, &byte, 1) < 0) {
        // The pipe is full: a wake-up is already waiting.
    }
    errno = saved_errno;
}

sigset_t signal_set_of(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    return set;
}

sigset_t set_of_handled(bool ending_only) {
    sigset_t set;
    sigemptyset(&set);
    for (const HandledSignal& handled : handled_signals)
        if (!ending_only || handled.ending)
            sigaddset(&set, handled.number);
    return set;
}

unsigned bit_of(int signal_number) {
    for (std::size_t index = 0; index < std::size(handled_signals); ++index)
        if (handled_signals[index].number == signal_number)
            return 1u << index;
    return 0;
}

// Handlers never interrupt each other.
void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = set_of_handled(false);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

bool ignored(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

void install_handlers(HandlerNeed need, unsigned& installed) {
    for (std::size_t index = 0; index < std::size(handled_signals); ++index) {
        const HandledSignal& handled = handled_signals[index];
        if (!(installed & 1u << index) && handled.need <= need && !ignored(handled.number)) {
            install(handled.number, handled.handler);
            installed |= 1u << index;
        }
    }
}

void remove_handlers(unsigned& installed) {
    for (std::size_t index = 0; index < std::size(handled_signals); ++index)
        if (installed & 1u << index)
            install(handled_signals[index].number, SIG_DFL);
    installed = 0;
}

}  // namespace host
