// The command line of kavo: its options, then the program and the program's own arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/keys.h"
#include "host/terminal_models.h"

namespace kavo {

enum class InstructionSet { intel_8080, z80 };

// What --trace and the options that go with it ask for; by default nothing
// is traced.
struct TraceOptions {
    bool requests = false;      // --trace=bdos: every BDOS request and BIOS entry
    bool instructions = false;  // --trace=cpu: every instruction executed
    std::string file;           // --trace-file; empty: standard error
    // --trace-from: instructions are traced from the first time PC is here.
    std::optional<std::uint16_t> from;
    // --trace-count: at most this many instructions are traced.
    std::optional<std::uint64_t> count;

    bool any() const { return requests || instructions; }
};

// A drive mapped to a disk image file: --drive X=FILE[:FORMAT][:ro].
struct ImageMapping {
    std::string path;
    std::string format;  // a diskdefs name; empty: chosen by the image's container and size
    bool read_only = false;
};

// What the options choose for a run; the defaults are a run without options.
struct Options {
    InstructionSet instruction_set = InstructionSet::intel_8080;
    // The command processor runs instead of one program, and what follows
    // the options are its commands.
    bool command_processor = false;
    host::TerminalChoice terminal = host::default_terminal();
    host::KeyProfile keys = host::KeyProfile::terminal;
    // The host directory of each drive A-P; empty: the drive is not mapped.
    std::array<std::string, 16> drives{};
    // The image file of each drive A-P mapped to one.
    std::array<std::optional<ImageMapping>, 16> images{};
    TraceOptions trace;
    // The host files of the printer, the punch and the reader; empty: none.
    std::string printer, punch, reader;
    // Host paths in the program's arguments become drive names, unless
    // --no-host-paths; what they mapped, for the trace.
    bool host_paths = true;
    std::vector<std::string> path_mappings;
    // --mhz: the program runs no faster than a processor of this clock, in
    // MHz.
    std::optional<double> mhz;
    // --stats: the run's figures on standard error at its end.
    bool stats = false;
};

// A parsed command line: the options, and the program with its arguments in
// the form Machine::load takes (element 1 is PROGRAM; with --ccp the
// commands, from element 1 on), or the exit status of a command line that
// runs nothing.
struct CommandLine {
    Options options;
    int argument_count = 0;
    char** argument_vector = nullptr;
    int exit_status = -1;  // -1: run the program
};

// Reads the options before PROGRAM (or the commands after --ccp): "--" ends
// them, and everything from PROGRAM on is the program's, unchanged. --help and --version print on
// standard output and end with status 0; an unknown option or a bad value
// prints one line on standard error and ends with status 2, running nothing,
// as does a command line without any argument, with the usage line.
CommandLine parse_command_line(int argument_count, char** argument_vector);

}  // namespace kavo
