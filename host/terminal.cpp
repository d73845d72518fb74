// The console on the standard streams: its start and end, and output held unless it goes to a terminal, a
// named model's screen drawn on the alternate screen.
#include "host/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "host/descriptor.h"
#include "host/ecma48.h"
#include "host/raw_terminal.h"

namespace host {

void Terminal::start(TerminalChoice model, KeyProfile keys) {
    key_model = model.model;
    key_profile = keys;
    screen = ScreenTranslator(model.model);
    output_is_terminal = isatty(STDOUT_FILENO);
    held.line.active = output_is_terminal;
    held.line.line_feed_returns = output_is_terminal && returns_on_line_feed(STDOUT_FILENO);
    errors_share_screen = output_is_terminal && same_terminal(STDOUT_FILENO, STDERR_FILENO);
    errors_share_file = !output_is_terminal && same_file(STDOUT_FILENO, STDERR_FILENO);
    signal_state.output = &held;
    int resize_pipe[2];
    screen_owned = output_is_terminal && translates() && pipe2(resize_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
    update_ending();
    {
        const SignalsBlocked blocked(set_of_handled(false));
        // A translated screen has modes to turn off at every end.
        install_handlers(output_is_terminal && !translates() ? HandlerNeed::always : HandlerNeed::held_output,
                         installed);
        if (screen_owned) {
            resize_reader = resize_pipe[0];
            signal_state.resize_writer = resize_pipe[1];
            signal_state.resize_requested = 0;
            if (!ignored(SIGWINCH))
                install(SIGWINCH, note_resize);
        }
    }
    if (screen_owned) {
        terminal_name = model.name;
        host_size = host_terminal_size();
        warning = small_screen_warning(host_size, terminal_name);
        hold(ecma48::enter_alternate_screen);
        hold(redraw_screen(screen.screen(), host_size, warning));
        write_out();
    }
    terminal_untaken = isatty(STDIN_FILENO);
    if (terminal_untaken && in_foreground(STDIN_FILENO))
        take_terminal();
}

// Puts the terminal on standard input in raw mode, with the handlers that put
// it back. False, and keys are read from the stream as it is, when it cannot
// be had: it has no settings, or the job is still in the background (its
// process group orphaned, or SIGTTOU ignored).
bool Terminal::take_terminal() {
    terminal_untaken = false;
    termios found;
    if (!in_foreground(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &found) != 0)
        return false;
    // No handler may run before everything it uses is set.
    const SignalsBlocked blocked(set_of_handled(false));
    signal_state.saved_settings = found;
    signal_state.raw_settings = raw_mode(found);
    // TCSADRAIN and not TCSAFLUSH: keys typed before the start are kept.
    set_terminal(STDIN_FILENO, TCSADRAIN, signal_state.raw_settings);
    tcgetattr(STDIN_FILENO, &signal_state.raw_in_force);
    signal_state.descriptor = descriptor = STDIN_FILENO;
    messages_need_return = same_terminal(STDIN_FILENO, STDOUT_FILENO);
    if (messages_need_return)
        held.line.line_feed_returns = false;
    install_handlers(HandlerNeed::terminal, installed);
    if (installed & bit_of(SIGIO)) {
        signal_state.typed = &typed;
        signal_state.watch = watch = open_watch();
        // Keys typed before the watch began raised no SIGIO: the handler
        // takes them as the signals are unblocked.
        if (watch >= 0)
            raise(SIGIO);
    }
    return true;
}

int Terminal::finish() {
    if (exit_status)
        return *exit_status;
    // A resize still to be redrawn replaces what is held, so the mode
    // resets go out after it.
    flush();
    if (translates()) {
        hold(screen.finish());
        write_out();
    }
    // No handler may run between the restore and the removal of the
    // handlers, or a SIGCONT would bring raw mode back.
    {
        const SignalsBlocked blocked(set_of_handled(false));
        // The mode resets went out with the translation's finish above; only
        // the leaving of an alternate screen comes before the line end.
        if (!screen_owned)
            signal_state.ending.length = 0;
        end_output(held, signal_state.ending.text());
        if (watch >= 0) {
            close(watch);
            signal_state.watch = watch = -1;
            signal_state.typed = nullptr;
            // Ignoring a signal drops it when it is pending: no SIGIO that came
            // meanwhile may reach its default action, which ends the process.
            install(SIGIO, SIG_IGN);
        }
        remove_handlers(installed);
        if (screen_owned) {
            if (!ignored(SIGWINCH))
                install(SIGWINCH, SIG_DFL);
            write_all(STDOUT_FILENO, ecma48::leave_alternate_screen);
            for (const ShownMessage& message : messages_shown)
                write_all(message.descriptor, message.text);
            messages_shown.clear();
            close(resize_reader);
            close(signal_state.resize_writer);
            resize_reader = signal_state.resize_writer = -1;
            screen_owned = false;
        }
        signal_state.ending.length = 0;
        if (descriptor >= 0) {
            // The run is over: a late Ctrl+\ must not dump core.
            if (!ignored(SIGQUIT))
                install(SIGQUIT, SIG_IGN);
            restore_terminal(descriptor, TCSADRAIN, signal_state.saved_settings, signal_state.raw_in_force);
            signal_state.descriptor = descriptor = -1;
            messages_need_return = false;
        }
        signal_state.output = nullptr;
    }
    exit_status = report_output_error(held.error.load(std::memory_order_relaxed));
    if (*exit_status == 0 && quit_typed)
        exit_status = quit_key_status;
    return *exit_status;
}

void Terminal::flush() {
    if (screen_owned)
        settle_screen();
    write_out();
}

// Writes out held output, with the ending handlers held off meanwhile.
void Terminal::write_out() {
    if (held.length.load(std::memory_order_relaxed) == 0)
        return;
    const SignalsBlocked blocked(set_of_handled(true));
    write_held(held);
}

// Appends bytes to held output, whole when they fit in it: what is held is
// written out first when they do not fit beside it.
void Terminal::hold(std::string_view bytes) {
    while (!bytes.empty()) {
        if (held.length.load(std::memory_order_relaxed) + bytes.size() > held.bytes.size())
            write_out();
        const std::string_view piece = bytes.substr(0, held.bytes.size());
        for (char byte : piece)
            write_byte(std::uint8_t(byte));
        bytes.remove_prefix(piece.size());
    }
}

void Terminal::write_translated(std::uint8_t byte) {
    hold(screen.put(byte));
    if (screen.modes_left_on() != ending_modes)
        update_ending();
}

// After SIGWINCH, held output gives way to a redraw of the whole screen on
// the host's new size (the model holds all it drew). Else, while the host is
// too small, the warning is painted again after new output, which may have
// cleared or scrolled it.
void Terminal::settle_screen() {
    if (signal_state.resize_requested) {
        char drained[64];
        while (read(resize_reader, drained, sizeof drained) > 0) {
        }
        signal_state.resize_requested = 0;
        host_size = host_terminal_size();
        warning = small_screen_warning(host_size, terminal_name);
        {
            const SignalsBlocked blocked(set_of_handled(true));
            held.length.store(0, std::memory_order_relaxed);
        }
        hold(redraw_screen(screen.screen(), host_size, warning));
    } else if (!warning.empty() && held.length.load(std::memory_order_relaxed) > 0) {
        hold(show_warning(screen.screen(), host_size, warning));
    }
}

// Sets the bytes the ending handlers write to the resets of the modes the
// screen has turned on so far, and the leaving of the alternate screen.
void Terminal::update_ending() {
    ending_modes = screen.modes_left_on();
    std::string ending = screen.mode_resets();
    if (screen_owned)
        ending += ecma48::leave_alternate_screen;
    const SignalsBlocked blocked(set_of_handled(false));
    signal_state.ending.length = std::min(ending.size(), signal_state.ending.bytes.size());
    std::copy_n(ending.begin(), signal_state.ending.length, signal_state.ending.bytes.begin());
}

void Terminal::write_message(std::string_view text) {
    std::string line;
    for (char character : text) {
        if (character == '\n' && (messages_need_return || screen_owned))
            line += '\r';
        line += character;
    }
    if (translates()) {
        hold(screen.put_text(line));
        if (screen_owned)
            keep_shown(STDOUT_FILENO, line);
    } else {
        hold(line);
    }
    flush();
}

void Terminal::write_error(std::string_view text) {
    flush();
    const bool needs_return = descriptor >= 0 && same_terminal(descriptor, STDERR_FILENO);
    std::string line = errors_share_screen && !held.line.at_line_start  ? "\r\n"
                       : errors_share_file && held.last_written != '\n' ? "\n"
                                                                        : "";
    for (char character : text) {
        if (character == '\n' && needs_return)
            line += '\r';
        line += character;
    }
    write_all(STDERR_FILENO, line);
    if (errors_share_screen)
        held.line.at_line_start = line.ends_with('\n');
    if (errors_share_file && !line.empty())
        held.last_written = std::uint8_t(line.back());
    // The line break before it belongs to the alternate screen's text only.
    if (screen_owned && errors_share_screen)
        keep_shown(STDERR_FILENO, std::string_view(line).substr(line.starts_with("\r\n") ? 2 : 0));
}

// Keeps a message for the shell's screen: the last 4 KiB of them, whole
// messages dropped from the oldest on.
void Terminal::keep_shown(int descriptor, std::string_view text) {
    constexpr std::size_t kept = 4096;
    messages_shown.push_back({descriptor, std::string(text.substr(text.size() > kept ? text.size() - kept : 0))});
    std::size_t total = 0;
    for (const ShownMessage& message : messages_shown)
        total += message.text.size();
    while (total > kept) {
        total -= messages_shown.front().text.size();
        messages_shown.erase(messages_shown.begin());
    }
}

}  // namespace host
