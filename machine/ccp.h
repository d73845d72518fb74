// The command processor: CP/M 2.2's CCP as the supervisor of a session of built-in commands and programs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/command_line.h"
#include "machine/machine.h"

namespace kavo {

class CommandProcessor {
public:
    // A session on machine. With commands, they are its command lines, one
    // after another; without, the lines typed at the console's prompt are.
    CommandProcessor(Machine& machine, std::vector<std::string> commands);

    // Runs the session to its end: EXIT, the last of the commands given, the
    // end of the console's input at the prompt, or output that cannot be
    // written. Returns the exit status: that of the first program or command
    // that failed, else 0; 1 when output could not be written.
    int run();

private:
    enum class ConsoleLine { typed, too_long, interrupted, ended };

    std::optional<std::string> next_line();
    std::optional<std::string> next_batch_command();
    void end_batch();
    ConsoleLine read_console_line(std::string& text);
    void prompt();

    void execute(const std::string& text);
    bool line_ends();
    void error();
    void failed();

    void directory();
    void erase();
    void type();
    void save();
    void rename();
    void user();
    void exit_session();
    void change_drive(const CommandName& command);
    void run_transient(const CommandName& command);

    std::uint8_t call(std::uint8_t function, std::uint16_t parameter);
    void write_fcb(std::uint16_t address, const CommandName& name);
    bool break_key();
    void put(std::string_view text);

    // The built-in commands, by name.
    struct BuiltIn {
        const char* name;
        void (CommandProcessor::*run)();
    };
    static const BuiltIn built_ins[];

    Machine& machine;
    Bdos& bdos;
    host::ConsoleDevice& console;
    std::array<std::uint8_t, 0x10000>& memory;
    RegisterFile& registers;

    std::vector<std::string> commands;
    std::size_t next_command = 0;
    bool session_over = false;
    bool batch_refused = false;  // $$$.SUB could not be shortened: it is left alone

    // The command line being scanned.
    CommandScanner scanner{""};
};

}  // namespace kavo
