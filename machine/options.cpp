// The option table and the parser of kavo's command line.
#include "machine/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "host/keys.h"
#include "host/terminal_models.h"

namespace kavo {

namespace {

// What an option asks for besides changing Options.
enum class Request { run, help, version };

// Gathers what the option functions change as the arguments are read; the request is acted on only
// after the whole command line has been read, so a later error in the arguments still stops the
// run first.
struct Parse {
    Options options;
    // Each of --help and --version overwrites this, so the last of them given wins.
    Request request = Request::run;
};

// One row of the option table. apply takes the value (empty for an option
// without one) and returns the complaint about a bad value, or nothing.
struct Option {
    // Matched whole against the text after "--" up to any '=', by find_long.
    const char* name;
    char short_name;         // 0: none
    const char* value_name;  // nullptr: the option takes no value
    // A std::string because --terminal's text is built by terminal_help when option_table is
    // initialized.
    std::string help;
    std::optional<std::string> (*apply)(Parse& parse, std::string_view value);
};

// The complaint "'value' rest" about an option's value.
std::string complaint_about(std::string_view value, std::string_view rest) {
    // complaint_about("x", "is not a directory") gives "'x' is not a directory".
    std::string complaint = "'";
    complaint.append(value).append("' ").append(rest);
    return complaint;
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined counts as none.
bool is_directory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Equal device and inode numbers find one file under two spellings ("disk.img" and "./disk.img",
// or a link); false when either path cannot be examined.
bool same_file(const std::string& one, const std::string& other) {
    struct stat first {
    }, second{};
    return stat(one.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// FILE[:FORMAT][:ro] as an image mapping: the longest prefix that names a
// regular file is the file, so a file name may hold colons.
std::optional<ImageMapping> image_mapping(std::string value) {
    ImageMapping mapping;
    // ":ro" is taken off only when the whole value does not already name a regular file, so a file
    // really named "x:ro" is mapped writable. "disk.img:kpii:ro" leaves "disk.img:kpii" with
    // read_only set.
    if (!is_regular_file(value) && value.ends_with(":ro")) {
        mapping.read_only = true;
        value.resize(value.size() - 3);
    }
    // Only the last colon splits off a format, so "a:b:kpii" works when "a:b" is the file: the
    // format is "kpii" and the path "a:b".
    const std::size_t colon = value.rfind(':');
    if (!is_regular_file(value) && colon != std::string::npos && is_regular_file(value.substr(0, colon))) {
        mapping.format = value.substr(colon + 1);
        value.resize(colon);
    }
    // What remains must itself be a regular file: a name that does not exist, or a format with no
    // file before it, makes no mapping.
    if (!is_regular_file(value))
        return std::nullopt;
    mapping.path = value;
    return mapping;
}

// --drive X=DIR or X=FILE[:FORMAT][:ro]: X a letter from A to P not mapped
// before, DIR an existing directory, FILE a disk image no other drive maps.
std::optional<std::string> map_drive(Parse& parse, std::string_view value) {
    // Clearing bit 0x20 folds a lower-case ASCII letter to upper case ('c' 0x63 becomes 'C' 0x43);
    // other characters are then refused by the range check, and an empty value gives 0, which
    // fails it too.
    const char letter = value.empty() ? 0 : char(value[0] & ~0x20);
    // At least three characters, so something follows "X=".
    if (value.size() < 3 || value[1] != '=' || letter < 'A' || letter > 'P')
        return "expected X=DIR or X=FILE with a drive letter X from A to P";
    const unsigned drive = unsigned(letter - 'A');
    // A drive counts as mapped whether it went to a directory or to an image.
    if (!parse.options.drives[drive].empty() || parse.options.images[drive])
        return std::string("drive ") + letter + ": is mapped twice";
    const std::string target(value.substr(2));
    // A directory is tried first, so a directory's path never goes through the FILE[:FORMAT][:ro]
    // splitting.
    if (is_directory(target)) {
        parse.options.drives[drive] = target;
        return std::nullopt;
    }
    const std::optional<ImageMapping> image = image_mapping(target);
    if (!image)
        return complaint_about(target, "is neither a directory nor a disk image file");
    // Compared by device and inode, so the same image under another spelling or through a link is
    // refused too.
    for (unsigned other = 0; other < parse.options.images.size(); ++other)
        if (parse.options.images[other] && same_file(parse.options.images[other]->path, image->path))
            return complaint_about(image->path, std::string("is mapped to drive ") + char('A' + other) +
                                                    ": already; two drives on one image would corrupt it");
    parse.options.images[drive] = image;
    return std::nullopt;
}

// --printer, --punch and --reader FILE: any file name; the file is opened as
// the run starts.
std::optional<std::string> name_device_file(std::string& path, std::string_view value) {
    // Only emptiness is checked here; whether the file can be opened shows when the run starts.
    if (value.empty())
        return "expected a file name";
    path = value;
    return std::nullopt;
}

// --terminal NAME: one of the terminal models.
std::optional<std::string> choose_terminal(Parse& parse, std::string_view value) {
    const std::optional<host::TerminalChoice> model = host::terminal_named(value);
    if (!model)
        return complaint_about(value, "is none of " + host::terminal_names());
    parse.options.terminal = *model;
    return std::nullopt;
}

// --trace=LIST: "bdos", "cpu" or both, separated by a comma; repeated
// options add to each other.
std::optional<std::string> choose_trace(Parse& parse, std::string_view value) {
    // Splits the list at commas and takes each item in turn; an empty item, as in "bdos," or
    // ",cpu", is refused, since it is neither name. "bdos,cpu" gives "bdos", then value becomes
    // "cpu", the last item.
    for (;;) {
        const std::string_view item = value.substr(0, value.find(','));
        if (item == "bdos")
            parse.options.trace.requests = true;
        else if (item == "cpu")
            parse.options.trace.instructions = true;
        else
            return complaint_about(item, "is none of bdos, cpu");
        // An item as long as the rest of the value means no comma is left.
        if (item.size() == value.size())
            return std::nullopt;
        value.remove_prefix(item.size() + 1);
    }
}

// --trace-file FILE: a file in an existing directory, created or emptied when
// the run starts.
std::optional<std::string> choose_trace_file(Parse& parse, std::string_view value) {
    if (value.empty())
        return "expected a file name";
    const std::string file(value);
    const std::size_t slash = file.rfind('/');
    // "trace.log" gives ".", "/trace.log" gives "/", "out/t.log" gives "out"; only the directory
    // is checked, and the file is not touched here.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (!is_directory(directory))
        return complaint_about(directory, "is not a directory");
    parse.options.trace.file = file;
    return std::nullopt;
}

// --trace-from ADDR: an address in hexadecimal, bare, after 0x or before H.
std::optional<std::string> choose_trace_start(Parse& parse, std::string_view value) {
    // "0x100", "100H" and "100" all give 0x100; only one form is stripped, so "0x100H" keeps its H
    // and is refused.
    std::string_view digits = value;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    else if (digits.ends_with('H') || digits.ends_with('h'))
        digits.remove_suffix(1);
    unsigned address = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, address, 16);
    // from_chars reads no sign for an unsigned type, so "-1" is refused; a number beyond unsigned
    // fails with an error, and one beyond 0xFFFF fails the range test.
    if (digits.empty() || error != std::errc() || stop != end || address > 0xFFFF)
        return complaint_about(value, "is not an address from 0 to FFFF in hexadecimal");
    parse.options.trace.from = std::uint16_t(address);
    return std::nullopt;
}

// --trace-count N: a count of instructions from 1 up, in decimal.
std::optional<std::string> choose_trace_count(Parse& parse, std::string_view value) {
    // Decimal only; an empty value, trailing characters or 0 are refused.
    std::uint64_t count = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, count);
    if (value.empty() || error != std::errc() || stop != end || count == 0)
        return complaint_about(value, "is not a count from 1 up");
    parse.options.trace.count = count;
    return std::nullopt;
}

// The complaint about trace options that lack the --trace they refine.
std::optional<std::string> trace_conflict(const TraceOptions& trace) {
    // Checked once all arguments are read, so the trace options may come in any order,
    // --trace-file before --trace included.
    if (!trace.file.empty() && !trace.any())
        return "--trace-file needs --trace";
    // --trace-from and --trace-count refine only the instruction trace, so with --trace=bdos alone
    // they are refused.
    if ((trace.from || trace.count) && !trace.instructions)
        return "--trace-from and --trace-count need --trace=cpu";
    return std::nullopt;
}

// The complaint about a counted run that is traced too.
std::optional<std::string> counting_conflict(const Options& options) {
    // run_loaded takes the traced path before the counted one, so a traced run would never be
    // counted; the pair is refused instead.
    if ((options.mhz || options.stats) && options.trace.any())
        return "--mhz and --stats do not go with --trace";
    return std::nullopt;
}

// --mhz N: a clock from 0.1 to 1000 MHz, in decimal with a fraction if
// need be (3.58).
std::optional<std::string> choose_clock(Parse& parse, std::string_view value) {
    double mhz = 0;
    const char* end = value.data() + value.size();
    // The fixed format reads no exponent: "3e3" stops at 'e' and fails the end check.
    const auto [stop, error] = std::from_chars(value.data(), end, mhz, std::chars_format::fixed);
    // Written as a negated range test so that a NaN, for which every comparison is false, is
    // refused too; "3.58" passes, "0.05" does not.
    if (value.empty() || error != std::errc() || stop != end || !(mhz >= 0.1 && mhz <= 1000))
        return complaint_about(value, "is not a clock from 0.1 to 1000 MHz");
    parse.options.mhz = mhz;
    return std::nullopt;
}

// --keys NAME: one of the key profiles.
std::optional<std::string> choose_keys(Parse& parse, std::string_view value) {
    const std::optional<host::KeyProfile> profile = host::key_profile_named(value);
    if (!profile)
        return complaint_about(value, "is none of " + std::string(host::key_profile_names));
    parse.options.keys = *profile;
    return std::nullopt;
}

// The help of --terminal: the named models, each with the other names it
// goes by, then the default.
std::string terminal_help() {
    // The default model is left out of the loop and named last, as "… or D, the default".
    std::string help = "the terminal the program was installed for: ";
    const host::TerminalChoice default_model = host::default_terminal();
    for (const host::TerminalDescription& description : host::terminal_models()) {
        if (description.model == default_model.model)
            continue;
        help.append(description.name);
        for (std::size_t index = 0; index < description.aliases.size(); ++index)
            help.append(index == 0 ? " (also " : ", ").append(description.aliases[index]);
        // Each model ends with ", " or, after its aliases, "), ": "X (also Y, Z), W, " before the
        // trim.
        help.append(description.aliases.empty() ? ", " : "), ");
    }
    // Cuts the separator after the last model, so " or " follows it directly.
    help.resize(help.size() - 2);
    return help.append(" or ").append(default_model.name).append(", the default");
}

// The help lists the options in this order; find_long and find_short return the first row that
// matches.
const Option option_table[] = {
    {"ccp", 0, nullptr, "start CP/M's command processor: run the COMMANDs, or those typed at its A> prompt",
     [](Parse& parse, std::string_view) -> std::optional<std::string> {
         parse.options.command_processor = true;
         return std::nullopt;
     }},
    {"drive", 0, "X=DIR",
     "map CP/M drive X (A to P) to the host directory DIR, or to the disk image X=FILE[:FORMAT][:ro] "
     "(FORMAT a name of cpmtools' diskdefs, ro: read-only)",
     map_drive},
    {"help", 'h', nullptr, "print this help and exit",
     [](Parse& parse, std::string_view) -> std::optional<std::string> {
         parse.request = Request::help;
         return std::nullopt;
     }},
    {"keys", 0, "NAME",
     "what the cursor and editing keys send: wordstar, WordStar's control keys (Up ^E, Home ^Q S, ...), "
     "or terminal, the default: the codes of the --terminal",
     choose_keys},
    {"mhz", 0, "N",
     "run no faster than an N MHz 8080 (or Z80 with --z80), by the T-states of every instruction; N may have a "
     "fraction (3.58)",
     choose_clock},
    {"no-host-paths", 0, nullptr,
     "leave the ARGUMENTs' host paths (src/hello.asm) as they are, for programs whose own syntax has '/'",
     [](Parse& parse, std::string_view) -> std::optional<std::string> {
         parse.options.host_paths = false;
         return std::nullopt;
     }},
    {"printer", 0, "FILE", "append printer output (LST:) to FILE instead of discarding it",
     [](Parse& parse, std::string_view value) { return name_device_file(parse.options.printer, value); }},
    {"punch", 0, "FILE", "append punch output (PUN:) to FILE instead of writing it to the screen",
     [](Parse& parse, std::string_view value) { return name_device_file(parse.options.punch, value); }},
    {"reader", 0, "FILE", "read reader input (RDR:) from FILE, then ^Z at its end, instead of from the keyboard",
     [](Parse& parse, std::string_view value) { return name_device_file(parse.options.reader, value); }},
    {"stats", 0, nullptr,
     "at the end, print on standard error the instructions and T-states executed, the wall and processor time, "
     "the time on a 2 MHz 8080 and a 4 MHz Z80, and the BDOS calls by function",
     [](Parse& parse, std::string_view) -> std::optional<std::string> {
         parse.options.stats = true;
         return std::nullopt;
     }},
    {"terminal", 0, "NAME", terminal_help(), choose_terminal},
    {"trace", 0, "LIST",
     "trace the BDOS and BIOS calls (bdos), the instructions executed (cpu) or both (bdos,cpu) on standard error",
     choose_trace},
    {"trace-count", 0, "N", "trace at most N instructions", choose_trace_count},
    {"trace-file", 0, "FILE", "write the trace to FILE instead", choose_trace_file},
    {"trace-from", 0, "ADDR", "trace instructions from the first time PC reaches ADDR (hexadecimal)",
     choose_trace_start},
    {"version", 0, nullptr, "print the version and exit",
     [](Parse& parse, std::string_view) -> std::optional<std::string> {
         parse.request = Request::version;
         return std::nullopt;
     }},
    {"z80", 0, nullptr, "run the program on a Zilog Z80 instead of an Intel 8080",
     [](Parse& parse, std::string_view) -> std::optional<std::string> {
         parse.options.instruction_set = InstructionSet::z80;
         return std::nullopt;
     }},
};

// Printed first in the help, and alone on standard error when kavo gets no arguments.
constexpr const char* usage = "Usage: kavo [OPTION...] PROGRAM [ARGUMENT...]\n";

// Prints the help of every option: its names, then its text, wrapped at
// spaces onto lines indented to the text's column, so that every line fits in
// 80 columns.
void print_help() {
    // The names are padded to 24 characters and each word is added after a space, so the help text
    // starts in column 25 on every line.
    constexpr std::size_t help_column = 25, line_width = 80;
    std::printf("%s  or:  kavo [OPTION...] --ccp [COMMAND...]\n"
                "Run the CP/M-80 2.2 program PROGRAM.COM with the ARGUMENTs as its command line,\n"
                "or a CP/M command processor session.\n\n",
                usage);
    for (const Option& option : option_table) {
        // The '?' holds the place of the short letter, set below: "-h, --help".
        std::string names = option.short_name ? "-?, --" : "    --";
        if (option.short_name)
            names[1] = option.short_name;
        names += option.name;
        if (option.value_name) {
            names += ' ';
            names += option.value_name;
        }
        std::string line = "  " + names;
        line.resize(std::max(line.size(), help_column - 1), ' ');
        std::string_view help = option.help;
        while (!help.empty()) {
            // A word runs to the next space; the min keeps the last word, which has no space after
            // it, from being removed past the end.
            const std::string_view word = help.substr(0, help.find(' '));
            help.remove_prefix(std::min(help.size(), word.size() + 1));
            // The padding alone never counts as full, so a word always follows the names, unless
            // the names themselves reach column 25. With a 78-character line, "fraction" needs 78
            // + 1 + 8 = 87 columns and starts a new line.
            if (line.size() >= help_column && line.size() + 1 + word.size() > line_width) {
                std::printf("%s\n", line.c_str());
                line.assign(help_column - 1, ' ');
            }
            line.append(" ").append(word);
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("\nEvery drive letter reaches the current directory unless mapped.\n"
                "At the command processor's prompt: DIR, ERA, REN, TYPE, SAVE, USER, d: and any\n"
                "program's name, as on CP/M; EXIT ends the session.\n"
                "Ctrl+\\ ends a run. The manual: man kavo\n");
}

// Prints the one line of an option error; the status of a usage error.
int refuse(const std::string& complaint) {
    // Every refusal exits with 2, through exit_status.
    std::fprintf(stderr, "kavo: %s (try 'kavo --help')\n", complaint.c_str());
    return 2;
}

const Option* find_long(std::string_view name) {
    for (const Option& option : option_table)
        if (name == option.name)
            return &option;
    return nullptr;
}

const Option* find_short(char name) {
    for (const Option& option : option_table)
        if (option.short_name && name == option.short_name)
            return &option;
    return nullptr;
}

}  // namespace

// exit_status is set only when kavo must stop: 0 after help or version, 2 on a refusal; main
// returns it when it is 0 or more, and otherwise runs.
CommandLine parse_command_line(int argument_count, char** argument_vector) {
    CommandLine command;
    Parse parse;
    int index = 1;
    // The options end at "--", at the first argument not starting with '-', or at a lone "-",
    // which is then taken as PROGRAM.
    while (index < argument_count) {
        const std::string_view argument = argument_vector[index];
        if (argument == "--") {
            ++index;
            break;
        }
        if (argument.size() < 2 || argument[0] != '-')
            break;
        const Option* option = nullptr;
        std::optional<std::string_view> value;
        // "--trace=cpu" splits at the first '='; "--trace cpu" takes its value from the next
        // argument below.
        if (argument[1] == '-') {
            const std::string_view body = argument.substr(2);
            const auto equals = body.find('=');
            option = find_long(body.substr(0, equals));
            if (equals != std::string_view::npos)
                value = body.substr(equals + 1);
        } else if (argument.size() == 2) {
            option = find_short(argument[1]);
        }
        if (!option) {
            command.exit_status = refuse("unknown option '" + std::string(argument) + "'");
            return command;
        }
        ++index;
        // Errors name the long form even when the option was given as "-h".
        const std::string shown = std::string("--") + option->name;
        if (option->value_name && !value) {
            if (index == argument_count) {
                command.exit_status = refuse(shown + " needs a value " + option->value_name);
                return command;
            }
            // The next argument is taken as it stands, even one that starts with '-': "--printer
            // --z80" names a file "--z80".
            value = argument_vector[index++];
        } else if (!option->value_name && value) {
            command.exit_status = refuse(shown + " takes no value");
            return command;
        }
        // value_or("") hands an option without a value an empty view.
        if (const auto complaint = option->apply(parse, value.value_or(""))) {
            command.exit_status = refuse(shown + ": " + *complaint);
            return command;
        }
    }
    // The checks run in this order and stop at the first that holds, so help and version win over
    // a missing PROGRAM or a conflict.
    if (parse.request == Request::help) {
        print_help();
        command.exit_status = 0;
    } else if (parse.request == Request::version) {
        std::printf("kavo %s\n", KAVO_VERSION);
        command.exit_status = 0;
    } else if (argument_count < 2) {
        std::fputs(usage, stderr);
        command.exit_status = 2;
    } else if (index == argument_count && !parse.options.command_processor) {
        command.exit_status = refuse("no PROGRAM named");
    } else if (const auto complaint = trace_conflict(parse.options.trace)) {
        command.exit_status = refuse(*complaint);
    } else if (const auto conflict = counting_conflict(parse.options)) {
        command.exit_status = refuse(*conflict);
    }
    // Copied even after a refusal; main does not use them then.
    command.options = parse.options;
    // The program's arguments start one element before PROGRAM, the slot that
    // holds kavo's own name in a command line without options.
    command.argument_count = argument_count - index + 1;
    command.argument_vector = argument_vector + index - 1;
    return command;
}

}  // namespace kavo
