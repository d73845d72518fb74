// The terminal's settings, foreground and size, through termios and ioctl.
#include "host/raw_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "host/signals.h"

namespace host {

namespace {

// Compares the flags and every control character, but not the speeds. This lets restore_terminal
// undo only settings that still match raw mode.
bool same_settings(const termios& first, const termios& second) {
    return first.c_iflag == second.c_iflag && first.c_oflag == second.c_oflag && first.c_cflag == second.c_cflag &&
           first.c_lflag == second.c_lflag && std::equal(std::begin(first.c_cc), std::end(first.c_cc), second.c_cc);
}

}  // namespace

void set_terminal(int descriptor, int when, const termios& settings) {
    // A tcsetattr from a background process group would raise SIGTTOU and stop the process. With
    // SIGTTOU blocked, the call goes ahead instead.
    const SignalsBlocked blocked(signal_set_of(SIGTTOU));
    tcsetattr(descriptor, when, &settings);
}

void restore_terminal(int descriptor, int when, const termios& found, const termios& raw) {
    termios now;
    // If anything changed the settings after raw mode was set, they are left as they are. A
    // negative descriptor is skipped.
    if (descriptor >= 0 && tcgetattr(descriptor, &now) == 0 && same_settings(now, raw))
        set_terminal(descriptor, when, found);
}

bool in_foreground(int descriptor) {
    // When tcgetpgrp fails, for example with no controlling terminal, the process counts as
    // foreground.
    const pid_t foreground = tcgetpgrp(descriptor);
    return foreground < 0 || foreground == getpgrp();
}

HostSize host_terminal_size() {
    winsize size{};
    // Zero rows or columns counts as an unknown size, the same as a failed ioctl, and gives the
    // default HostSize.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return {};
    return {size.ws_row, size.ws_col};
}

termios raw_mode(termios settings) {
    // ICRNL off makes Enter read as CR. IXON off passes Ctrl+S and Ctrl+Q to the program. ISIG off
    // turns Ctrl+C into a plain byte. OPOST off stops LF from returning the cursor.
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN | ISIG);
    settings.c_cflag &= ~(CSIZE | PARENB);
    settings.c_cflag |= CS8;
    // With VMIN 1 and VTIME 0, a read waits for at least one byte and has no timer.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

int open_watch() {
    const char* name = ttyname(STDIN_FILENO);
    int watch = name ? open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    // Making this process the owner and setting O_ASYNC has the kernel send SIGIO when the
    // terminal has input. If either step fails, the descriptor is closed and -1 is returned.
    if (watch >= 0 && (fcntl(watch, F_SETOWN, getpid()) != 0 || fcntl(watch, F_SETFL, O_NONBLOCK | O_ASYNC) != 0)) {
        close(watch);
        watch = -1;
    }
    return watch;
}

bool returns_on_line_feed(int descriptor) {
    termios settings;
    // ONLCR takes effect only while OPOST is on, so both are required.
    return tcgetattr(descriptor, &settings) == 0 && (settings.c_oflag & OPOST) && (settings.c_oflag & ONLCR);
}

bool readable(int descriptor, int timeout_milliseconds) {
    pollfd request{descriptor, POLLIN, 0};
    int ready;
    // A retry after EINTR starts again with the full timeout. poll also reports a hang-up without
    // being asked, so a hang-up counts as readable too.
    do
        ready = poll(&request, 1, timeout_milliseconds);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

bool wait_for_foreground(int descriptor) {
    int result;
    do
        result = tcdrain(descriptor);
    while (result < 0 && errno == EINTR);
    // Returns true only when output has drained and the process group then holds the terminal.
    return result == 0 && in_foreground(descriptor);
}

bool same_file(int first, int second) {
    struct stat first_status {};
    struct stat second_status {};
    return fstat(first, &first_status) == 0 && fstat(second, &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
}

bool same_terminal(int input, int output) {
    if (!isatty(output))
        return false;
    struct stat input_status {};
    struct stat output_status {};
    // An equal st_rdev means the same terminal device.
    if (fstat(input, &input_status) == 0 && fstat(output, &output_status) == 0 &&
        input_status.st_rdev == output_status.st_rdev)
        return true;
    // Otherwise the two count as one terminal when they belong to the same session. tcgetsid fails
    // on an input that is not a terminal, which gives false.
    const pid_t session = tcgetsid(input);
    return session >= 0 && tcgetsid(output) == session;
}

}  // namespace host
