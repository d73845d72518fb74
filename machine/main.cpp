// Entry point: the command line is parsed, then one Machine runs the program it names or the command processor.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/process.h"
#include "machine/ccp.h"
#include "machine/host_paths.h"
#include "machine/machine.h"
#include "machine/options.h"

int main(int argument_count, char** argument_vector) {
    host::prepare_process();
    const kavo::CommandLine command = kavo::parse_command_line(argument_count, argument_vector);
    if (command.exit_status >= 0)
        return command.exit_status;
    auto machine = std::make_unique<kavo::Machine>();
    machine->options = command.options;
    // The program's arguments, or the commands of the command processor,
    // with their host paths as drive names; the program's own name stays a
    // host path.
    std::vector<std::string> words(command.argument_vector, command.argument_vector + command.argument_count);
    if (machine->options.host_paths) {
        kavo::HostPaths paths(machine->options.drives);
        for (std::size_t index = command.options.command_processor ? 1 : 2; index < words.size(); ++index) {
            const std::optional<std::string> rewritten = paths.rewrite(words[index]);
            if (!rewritten) {
                std::fprintf(stderr, "%s\n", paths.error.c_str());
                return 2;
            }
            words[index] = *rewritten;
        }
        machine->options.path_mappings = paths.mappings;
    }
    if (command.options.command_processor)
        return kavo::CommandProcessor(*machine, {words.begin() + 1, words.end()}).run();
    std::vector<char*> program_arguments;
    for (std::string& word : words)
        program_arguments.push_back(word.data());
    program_arguments.push_back(nullptr);
    return machine->run_program(int(words.size()), program_arguments.data());
}
