// The terminals CP/M programs were installed for: one description of each, its names and its tables.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

// The terminal a program was installed for. ansi passes the program's bytes
// through; every other model has a table of its codes.
enum class TerminalModel { ansi, adm3a, vt52, h19, televideo };

struct ScreenTable;
struct TerminalKeys;

// Everything kavo knows of one model.
struct TerminalDescription {
    TerminalModel model;
    std::string_view name;                      // what --terminal calls it
    std::span<const std::string_view> aliases;  // other names --terminal accepts for it
    const ScreenTable* screen;                  // its codes on the host; nullptr: bytes pass through
    const TerminalKeys* keys;                   // what its keys sent; nullptr: the PC's codes
};

// Every model, in the order of TerminalModel; ansi, the default, first.
std::span<const TerminalDescription> terminal_models();

const TerminalDescription& terminal_description(TerminalModel model);

// A model as a name chose it. The name is kept for messages, which call the
// terminal what the user did.
struct TerminalChoice {
    TerminalModel model;
    std::string_view name;  // the description's own name or alias
};

// The model a --terminal name selects, by a description's name or alias,
// letter case counting; nothing for any other name.
std::optional<TerminalChoice> terminal_named(std::string_view name);

// The model of a run without --terminal, by its own name.
TerminalChoice default_terminal();

// Every name terminal_named accepts, each model's name before its aliases,
// separated by ", ": for error messages.
std::string terminal_names();

}  // namespace host
