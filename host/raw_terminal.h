// The terminal of standard input and output: its raw mode, its foreground, its size, and what the standard
// streams reach.
#pragma once

#include <termios.h>

#include "host/screen.h"

namespace host {

// tcsetattr with SIGTTOU blocked. From a background process group (a job
// moved there, a kill from outside while there) the change would otherwise
// stop the process, inside a signal handler for ever.
void set_terminal(int descriptor, int when, const termios& settings);

// Puts found, the settings kavo found, back on the terminal on descriptor
// with tcsetattr's when, if that terminal is in kavo's raw mode (raw, as the
// terminal reported it back): after a stop, the shell's own settings stay.
// Nothing for a negative descriptor. Safe in a signal handler.
void restore_terminal(int descriptor, int when, const termios& found, const termios& raw);

// True when kavo's process group is the terminal's foreground, or the
// terminal is not the controlling one and has no foreground for kavo.
bool in_foreground(int descriptor);

// The size of the terminal on standard output; 80 x 24 when it has none.
HostSize host_terminal_size();

// Raw mode as the console needs it: every key a byte, nothing echoed, output
// untouched, and no key raising a signal: Ctrl+C and Ctrl+Z are plain bytes,
// and Ctrl+\ is read as a key, so that it ends kavo alone and not the other
// programs of its pipeline, which see the end of their input.
termios raw_mode(termios settings);

// The terminal on standard input opened anew, not blocking, with SIGIO for
// this process when keys arrive; -1 when that cannot be had. A description
// of its own, so that the flags never reach the shell's.
int open_watch();

// True when the terminal on descriptor turns LF into CR LF on output.
bool returns_on_line_feed(int descriptor);

// True when a read of descriptor would not wait: data, end of input or an error.
bool readable(int descriptor, int timeout_milliseconds);

// Waits, stopped, while kavo's job is in the background of the terminal, as
// a read would stop it: tcdrain raises SIGTTOU there. False when the terminal
// is not kavo's to change: its process group is orphaned (EIO), or SIGTTOU is
// ignored or blocked and the job still in the background.
bool wait_for_foreground(int descriptor);

// True when both descriptors reach one file, pipe or device.
bool same_file(int first, int second);

// True when output is the terminal that input is: the same device, or the
// controlling terminal reached through /dev/tty.
bool same_terminal(int input, int output);

}  // namespace host
