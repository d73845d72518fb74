// The command processor: prompts, command lines scanned as CP/M 2.2's CCP scans them, built-in commands, programs and SUBMIT batches.
#include "machine/ccp.h"

#include <algorithm>
#include <utility>

#include "bdos/fcb.h"
#include "bdos/memory_map.h"
#include "host/ascii.h"

namespace kavo {

namespace {

// The longest command line, as CP/M's command processor's buffer holds it.
constexpr unsigned line_room = 127;
using fcb_format::batch_file;
using fcb_format::end_of_file;
using fcb_format::record_size;
namespace fcb = fcb_format::fcb;

// The BDOS functions the command processor calls, as a program would.
using namespace bdos_function;

}  // namespace

const CommandProcessor::BuiltIn CommandProcessor::built_ins[] = {
    {"DIR", &CommandProcessor::directory},     {"ERA", &CommandProcessor::erase},  {"TYPE", &CommandProcessor::type},
    {"SAVE", &CommandProcessor::save},         {"REN", &CommandProcessor::rename}, {"USER", &CommandProcessor::user},
    {"EXIT", &CommandProcessor::exit_session},
};

CommandProcessor::CommandProcessor(Machine& machine, std::vector<std::string> commands)
    : machine(machine), bdos(machine.bdos), console(machine.console), memory(machine.processor.memory),
      registers(machine.processor.registers), commands(std::move(commands)) {}

int CommandProcessor::run() {
    if (const int status = machine.open_devices(); status != 0)
        return status;
    if (!machine.open_trace())
        return 1;
    console.start(machine.options.terminal, machine.options.keys);
    // Commands given or read from a script stop at the first that fails, as
    // a shell script under set -e or CP/M's batch on a command error.
    const bool batch = !commands.empty() || !console.terminal.input_is_terminal();
    int status = 0;  // the last command's
    while (!session_over && !console.terminal.output_failed()) {
        bdos.warm_boot();
        // Each command is a run of its own, with its own exit status.
        bdos.run.exit_status = 0;
        bdos.run.return_code.reset();
        const std::optional<std::string> text = next_line();
        if (!text)
            break;
        execute(*text);
        console.terminal.end_request();
        // A blank line is no command (but a line too long is a failed one).
        if (!session_over && (bdos.run.exit_status != 0 || text->find_first_not_of(' ') != std::string::npos))
            status = bdos.run.exit_status;
        if (status != 0 && batch) {
            end_batch();
            break;
        }
    }
    machine.report_statistics();
    const int console_status = console.terminal.finish();
    return console_status != 0 ? console_status : status;
}

// --- Where commands come from ---

// The prompt, then the next command line: the next command of a SUBMIT
// batch, else the next of the commands given, else a line typed at the
// console; each but the typed one echoed after the prompt, as CP/M echoes a
// batch's. An empty line when there is nothing to run (a line too long, ^C).
// Nothing when the session is over.
std::optional<std::string> CommandProcessor::next_line() {
    if (std::optional<std::string> text = next_batch_command()) {
        prompt();
        put(*text);
        // A key typed at the terminal stops the batch.
        if (break_key()) {
            end_batch();
            return std::string();
        }
        return text;
    }
    const auto too_long = [&] {
        put("\r\nLINE TOO LONG (MORE THAN 127 CHARACTERS)\r\n");
        failed();
        return std::string();
    };
    std::string text;
    if (!commands.empty()) {
        if (next_command == commands.size())
            return std::nullopt;
        text = commands[next_command++];
        prompt();
        put(text);
    } else {
        prompt();
        switch (read_console_line(text)) {
        case ConsoleLine::typed:
            // Ctrl+D alone on a line ends the session, as it ends a shell.
            if (text == "\x04") {
                put("\r\n");
                return std::nullopt;
            }
            break;
        case ConsoleLine::ended: return std::nullopt;
        case ConsoleLine::interrupted: return std::string();
        case ConsoleLine::too_long: return too_long();
        }
    }
    return text.size() > line_room ? too_long() : text;
}

// CP/M's prompt on a new line: the current drive, the user number unless it
// is 0, and '>'.
void CommandProcessor::prompt() {
    put("\r\n");
    put(std::string(1, char('A' + bdos.drives.current)));
    if (bdos.drives.user != 0)
        put(std::to_string(bdos.drives.user));
    put(">");
}

// A line typed at the console, edited as BDOS function 10 edits it, in the
// command processor's buffer. ^C on an empty line is function 10's warm boot:
// it pushes the address 0 for the program's return. A full buffer returns
// before Enter: the line is too long unless Enter is the next key, and the
// keys up to the Enter are dropped.
CommandProcessor::ConsoleLine CommandProcessor::read_console_line(std::string& text) {
    memory[address::command_line] = line_room;
    registers.sp = address::stack;
    bdos.run.control_c_typed = false;
    call(read_console_buffer, address::command_line);
    if (bdos.run.control_c_typed)
        return ConsoleLine::interrupted;
    if (console.terminal.input_ended())
        return ConsoleLine::ended;
    const unsigned count = std::min<unsigned>(memory[address::command_line + 1], line_room);
    text.assign(&memory[address::command_line + 2], &memory[address::command_line + 2 + count]);
    if (count < line_room)
        return ConsoleLine::typed;
    bool more = false;
    while (console.console_in() != 0x0D && !console.terminal.input_ended())
        more = true;
    if (console.terminal.input_ended())
        return ConsoleLine::ended;
    return more ? ConsoleLine::too_long : ConsoleLine::typed;
}

// The last record of $$$.SUB holds the batch's next command: its length, then
// its characters (at most 127, up to a zero byte). The record is cut off the
// file as CP/M's command processor cuts it (a part record at the end counts as
// a record padded with ^Z), and the file deleted once it is empty. A file
// that cannot be shortened is left alone for the rest of the session, since
// its last command would run for ever.
std::optional<std::string> CommandProcessor::next_batch_command() {
    if (batch_refused)
        return std::nullopt;
    const auto command_of = [](const std::array<std::uint8_t, record_size>& record) {
        const unsigned length = std::min<unsigned>(record[0], line_room);
        std::string text(record.begin() + 1, record.begin() + 1 + length);
        return text.substr(0, text.find('\0'));
    };
    if (ImageDrive* image = bdos.drives.image(0)) {
        if (image->is_read_only()) {
            FcbBytes probe{};
            const auto name = fcb_name_of_host(batch_file);
            std::copy(name.begin() + 1, name.end(), probe.begin() + 1);
            if (!image->search(probe, 0, 0))
                return std::nullopt;
            console.message("\n$$$.SUB on A: cannot be shortened: its commands are not run.\n");
            batch_refused = true;
            failed();
            return std::nullopt;
        }
        FcbBytes fcb{};
        const auto name = fcb_name_of_host(batch_file);
        std::copy(name.begin() + 1, name.end(), fcb.begin() + 1);
        const std::optional<RecordBytes> record = image->take_last_record(fcb, 0);
        bdos.flush_images();
        if (!record)
            return std::nullopt;
        return command_of(*record);
    }
    std::optional<host::File> file = bdos.drives.user_area(0, 0).open_existing(batch_file).file;
    if (!file)
        return std::nullopt;
    const std::uint64_t size = file->size();
    if (size == 0) {
        file->close();
        end_batch();
        return std::nullopt;
    }
    const std::uint64_t last = (size - 1) / record_size * record_size;
    std::array<std::uint8_t, record_size> record;
    record.fill(end_of_file);
    file->read_at(last, record);
    if (!file->truncate(last)) {
        console.message("\n$$$.SUB on A: cannot be shortened: its commands are not run.\n");
        batch_refused = true;
        failed();
        return std::nullopt;
    }
    file->close();
    if (last == 0)
        end_batch();
    return command_of(record);
}

// Deletes $$$.SUB, which ends a batch.
void CommandProcessor::end_batch() {
    host::Directory& directory = bdos.drives.user_area(0, 0);
    for (const host::DirectoryEntry& entry : directory.find_files(batch_file))
        directory.delete_file(entry.name);
}

// --- Scanning a command line ---

// A command line, as CP/M's command processor takes it: upper case, up to a
// zero byte. Its first name is the command: a built-in command's when it is
// one of theirs without a drive, a change of drive when it is a drive alone,
// else a program's. An ambiguous name is an error.
void CommandProcessor::execute(const std::string& text) {
    scanner = CommandScanner(text);
    const CommandName command = scanner.next_name();
    if (!command.valid || command.wildcards() > 0)
        return error();
    if (command.blank()) {
        if (command.drive != 0)
            change_drive(command);
        else
            line_ends();
        return;
    }
    if (command.drive == 0) {
        for (const BuiltIn& built_in : built_ins) {
            std::array<std::uint8_t, 8> padded;
            padded.fill(' ');
            std::copy_n(built_in.name, std::char_traits<char>::length(built_in.name), padded.begin());
            if (std::equal(padded.begin(), padded.end(), command.name.begin()))
                return (this->*built_in.run)();
        }
    }
    run_transient(command);
}

// The end of a command: anything more on the line is an error. True when the
// line has ended.
bool CommandProcessor::line_ends() {
    const CommandName rest = scanner.next_name();
    if (rest.valid && rest.blank() && rest.drive == 0)
        return true;
    error();
    return false;
}

// CP/M's answer to a command it cannot take: the name scanned last, up to a
// blank, and '?'. It ends a SUBMIT batch.
void CommandProcessor::error() {
    const std::string& line = scanner.line();
    const std::size_t end = std::min(line.find(' ', scanner.token_start()), line.size());
    put("\r\n" + line.substr(scanner.token_start(), end - scanner.token_start()) + "?\r\n");
    end_batch();
    failed();
}

// The session's exit status becomes 1 unless an earlier failure chose one.
void CommandProcessor::failed() {
    if (bdos.run.exit_status == 0)
        bdos.run.exit_status = 1;
}

// --- Built-in commands ---

// DIR [d:][afn]: the names that match, four a line ("A: NAME     TYP"), files
// with the system attribute left out; all files without a name. A typed key
// stops the listing.
void CommandProcessor::directory() {
    CommandName pattern = scanner.next_name();
    if (!pattern.valid || !pattern.drive_valid())
        return error();
    if (pattern.blank())
        pattern.name.fill('?');
    write_fcb(address::fcb1, pattern);
    call(set_dma_address, address::default_dma);
    const char letter = char('A' + (pattern.drive != 0 ? pattern.drive - 1 : bdos.drives.current));
    std::uint8_t found = call(search_for_first, address::fcb1);
    if (found == 0xFF && !bdos.run.ending)
        put("\r\nNO FILE");
    for (unsigned shown = 0; found != 0xFF && !bdos.run.ending; found = call(search_for_next, address::fcb1)) {
        const std::uint16_t entry = address::default_dma + (found & 3) * 32;
        const auto byte = [&](unsigned offset) { return char(memory[entry + offset] & 0x7F); };
        if (memory[entry + fcb::system_type] & fcb_format::attribute_bit)
            continue;
        const unsigned column = shown++ % 4;
        put(column == 0 ? std::string("\r\n") + letter + ": " : std::string(" : "));
        // The last name of a line ends at its blanks when it has no type.
        const bool trimmed = column == 3 && byte(9) == ' ';
        std::string shown_name;
        for (unsigned offset = 1; offset <= 11; ++offset) {
            if (trimmed && byte(offset) == ' ')
                break;
            if (offset == 9)
                shown_name += ' ';
            shown_name += byte(offset);
        }
        put(shown_name);
        if (break_key())
            break;
    }
    if (!bdos.run.ending)
        line_ends();
}

// ERA [d:]afn: deletes the files that match, after asking ALL (Y/N)? for
// *.*; NO FILE when none does.
void CommandProcessor::erase() {
    const CommandName pattern = scanner.next_name();
    if (!pattern.valid || !pattern.drive_valid())
        return error();
    const bool everything = pattern.wildcards() == pattern.name.size();
    if (everything) {
        put("\r\nALL (Y/N)?");
        std::string answer;
        if (read_console_line(answer) != ConsoleLine::typed || answer.size() != 1 ||
            host::ascii_upper(answer[0]) != 'Y')
            return;
    }
    write_fcb(address::fcb1, pattern);
    const std::uint8_t result = call(delete_file, address::fcb1);
    if (bdos.run.ending)
        return;
    if (result == 0xFF) {
        put("\r\nNO FILE");
        failed();
    }
    // The answer took the place of the command line.
    if (!everything)
        line_ends();
}

// TYPE [d:]ufn: the file's text up to the first ^Z. A typed key stops it; ^S
// pauses it until the next key.
void CommandProcessor::type() {
    const CommandName file = scanner.next_name();
    if (!file.valid || !file.drive_valid() || file.wildcards() > 0)
        return error();
    write_fcb(address::fcb1, file);
    call(set_dma_address, address::default_dma);
    if (call(open_file, address::fcb1) == 0xFF) {
        if (!bdos.run.ending)
            error();
        return;
    }
    put("\r\n");
    bool done = false;
    while (!done) {
        const std::uint8_t result = call(read_sequential, address::fcb1);
        if (bdos.run.ending)
            return;
        if (result != 0) {
            if (result == 1)
                break;
            put("\r\nREAD ERROR");
            return error();
        }
        for (unsigned offset = 0; offset < record_size && !done; ++offset) {
            const std::uint8_t byte = memory[address::default_dma + offset];
            done = byte == end_of_file;
            if (!done)
                console.console_out(byte);
            done = done || break_key();
        }
    }
    call(close_file, address::fcb1);
    line_ends();
}

// SAVE n [d:]ufn: the n pages (of 256 bytes) of memory from 0x0100 into a new
// file of that name; NO SPACE when it cannot be written.
void CommandProcessor::save() {
    const std::optional<unsigned> pages = scanner.next_number();
    if (!pages)
        return error();
    const CommandName file = scanner.next_name();
    if (!file.valid || !file.drive_valid() || file.wildcards() > 0)
        return error();
    if (file.blank()) {
        put("\r\nSAVE NEEDS A FILE NAME: SAVE n [d:]NAME.TYP");
        return failed();
    }
    write_fcb(address::fcb1, file);
    call(delete_file, address::fcb1);
    bool saved = !bdos.run.ending && call(make_file, address::fcb1) != 0xFF;
    for (unsigned record = 0; saved && !bdos.run.ending && record < 2 * *pages; ++record) {
        call(set_dma_address, std::uint16_t(address::program + record * record_size));
        saved = call(write_sequential, address::fcb1) == 0;
    }
    saved = saved && !bdos.run.ending && call(close_file, address::fcb1) != 0xFF;
    call(set_dma_address, address::default_dma);
    if (bdos.run.ending)
        return;
    if (!saved) {
        put("\r\nNO SPACE");
        failed();
    }
    line_ends();
}

// REN [d:]new=[d:]old (or new_old): FILE EXISTS when the new name is taken,
// NO FILE when the old one is missing. Both names unambiguous, on one drive.
void CommandProcessor::rename() {
    const CommandName new_name = scanner.next_name();
    if (!new_name.valid || !new_name.drive_valid() || new_name.wildcards() > 0)
        return error();
    write_fcb(address::fcb1, new_name);
    call(set_dma_address, address::default_dma);
    if (call(search_for_first, address::fcb1) != 0xFF) {
        if (!bdos.run.ending) {
            put("\r\nFILE EXISTS");
            failed();
            line_ends();
        }
        return;
    }
    scanner.skip_blanks();
    if (!scanner.take_any_of("=_"))
        return error();
    const CommandName old_name = scanner.next_name();
    if (!old_name.valid || old_name.wildcards() > 0 || (old_name.drive != 0 && old_name.drive != new_name.drive))
        return error();
    write_fcb(address::fcb1, CommandName{new_name.drive, old_name.name});
    std::copy(new_name.name.begin(), new_name.name.end(), &memory[address::fcb1 + fcb::new_name]);
    if (call(search_for_first, address::fcb1) == 0xFF) {
        if (!bdos.run.ending) {
            put("\r\nNO FILE");
            failed();
            line_ends();
        }
        return;
    }
    const std::uint8_t result = call(rename_file, address::fcb1);
    if (bdos.run.ending)
        return;
    if (result == 0xFF)
        failed();
    line_ends();
}

// USER n: the user area 0-15 of every drive.
void CommandProcessor::user() {
    const std::optional<unsigned> number = scanner.next_number();
    if (!number || *number > 15)
        return error();
    call(get_set_user_code, std::uint16_t(*number));
    line_ends();
}

// EXIT, kavo's own: the session ends.
void CommandProcessor::exit_session() {
    if (line_ends()) {
        session_over = true;
        put("\r\n");
    }
}

// d: makes the drive current, as select disk does.
void CommandProcessor::change_drive(const CommandName& command) {
    if (!command.drive_valid())
        return error();
    if (call(select_disk, std::uint16_t(command.drive - 1)) == 0xFF) {
        put("\r\n");
        console.error("Bdos Err On %c: Select\n", char('@' + command.drive));
        failed();
        return;
    }
    line_ends();
}

// [d:]NAME args: NAME.COM from the drive's current user area, loaded as kavo
// loads a program, with the line after its name as its command tail and
// the tail's first two names as its FCBs. After it the drive and user that
// address 4 holds become current again, as after CP/M's warm boot.
void CommandProcessor::run_transient(const CommandName& command) {
    if (!command.drive_valid() || command.name[8] != ' ')
        return error();
    const unsigned drive = command.drive != 0 ? command.drive - 1u : bdos.drives.current;
    std::string file_name(command.name.begin(), command.name.begin() + 8);
    file_name = file_name.substr(0, file_name.find(' ')) + ".COM";
    const PageZero page_zero = page_zero_of_tail(scanner.rest());
    if (!page_zero.valid)
        return error();
    // From an image's directory, or from the drive's host directory.
    std::optional<std::vector<std::uint8_t>> on_image;
    ImageReader read_image;
    if (bdos.drives.image(drive)) {
        std::array<std::uint8_t, 12> program_fcb = fcb_name_of_host(file_name.c_str());
        program_fcb[0] = std::uint8_t(drive + 1);
        on_image = bdos.read_image_file(drive, program_fcb);
        if (!on_image)
            return error();
        read_image = image_file_reader(*on_image);
    } else {
        const host::Directory& directory = bdos.drives.directory(drive);
        if (!directory.size_of(file_name))
            return error();
        read_image = [&directory, &file_name](std::span<std::uint8_t> image) {
            return directory.read_program(file_name, image);
        };
    }
    if (machine.load_program(file_name, read_image, page_zero) != 0) {
        failed();
        return;
    }
    put("\r\n");
    machine.run_loaded();

    const std::uint8_t drive_and_user = memory[address::drive_and_user];
    bdos.warm_boot();
    call(get_set_user_code, drive_and_user >> 4);
    if (call(select_disk, drive_and_user & 0x0F) == 0xFF)
        call(select_disk, 0);
}

// --- The system and the console ---

// A BDOS request of the command processor's own, as a program's CALL 5 makes
// it; the result in A.
std::uint8_t CommandProcessor::call(std::uint8_t function, std::uint16_t parameter) {
    registers.c = function;
    registers.set_de(parameter);
    bdos.bdos_call();
    return registers.a;
}

// The FCB of a name at address: its drive, name and type, the rest zero.
void CommandProcessor::write_fcb(std::uint16_t address, const CommandName& name) {
    std::fill_n(&memory[address], fcb_format::fcb_size, 0);
    memory[address] = name.drive;
    std::copy(name.name.begin(), name.name.end(), &memory[address + 1]);
}

// Whether a key typed at the terminal, or typed ahead while a program printed
// and kept, stops what is being listed; ^S pauses until the next key instead.
// Script input is never taken. What was listed so far appears first.
bool CommandProcessor::break_key() {
    console.terminal.end_request();
    if (!console.has_kept_key() && !console.terminal.key_typed())
        return false;
    if (console.console_in() != 0x13)
        return true;
    console.console_in();
    return false;
}

void CommandProcessor::put(std::string_view text) {
    for (char character : text)
        console.console_out(std::uint8_t(character));
}

}  // namespace kavo
