// The trace of a run: requests with their parameters and results decoded, instructions with the registers after them.
#include "machine/trace.h"

#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "bdos/bdos.h"
#include "bdos/fcb.h"
#include "bdos/functions.h"
#include "bdos/memory_map.h"
#include "cpu/disassembler_8080.h"
#include "cpu/disassembler_z80.h"
#include "cpu/trace_line.h"
#include "machine/machine.h"

namespace kavo {

namespace {

// The codes in A that report an error, by function.
struct ErrorName {
    std::uint8_t function;
    std::uint8_t code;
    const char* name;
};
constexpr ErrorName error_names[] = {
    {14, 0xFF, "no such drive"},
    {15, 0xFF, "no file"},
    {16, 0xFF, "not open"},
    {17, 0xFF, "no file"},
    {18, 0xFF, "no more files"},
    {19, 0xFF, "no file"},
    {20, 0x01, "end of file"},
    {20, 0xFF, "no file"},
    {21, 0xFF, "error"},
    {22, 0xFF, "error"},
    {23, 0xFF, "no file"},
    {30, 0xFF, "no file"},
    {33, 0x01, "end of file"},
    {33, 0x06, "record number out of range"},
    {33, 0xFF, "no file"},
    {34, 0x06, "record number out of range"},
    {34, 0xFF, "error"},
    {35, 0xFF, "no file"},
    {40, 0x06, "record number out of range"},
    {40, 0xFF, "error"},
    {102, 0xFF, "no file"},
};

struct BiosEntry {
    const char* name;
    Shown takes;
    Shown gives;
};

// The BIOS jump vector, in its order from BOOT at address::bios_vector, three
// bytes an entry.
constexpr BiosEntry bios_entries[] = {
#define KAVO_BIOS_ROW(offset, identifier, name, before, after) {name, Shown::before, Shown::after},
    KAVO_BIOS_ENTRIES(KAVO_BIOS_ROW)
#undef KAVO_BIOS_ROW
};
static_assert(address::bios_vector + 3 * (std::size(bios_entries) - 1) == address::bios_last_entry);

// FCB fields by offset.
using namespace fcb_format;

std::string hex(unsigned value, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A byte as a character: quoted when printable, else in hexadecimal.
std::string character_text(std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F)
        return std::string("'") + char(byte) + "'";
    return hex(byte, 2);
}

// A drive number with its letter ("01 B:").
std::string drive_text(std::uint8_t drive) {
    std::string text = hex(drive, 2);
    if (drive < 16)
        text += std::string(" ") + char('A' + drive) + ':';
    return text;
}

// The 8 name and 3 type bytes at address as a file name: blanks at the end
// of each part dropped, the attribute bits cleared, other bytes that are not
// printable as \xNN.
std::string file_name_text(const Processor& processor, std::uint16_t address) {
    std::string parts[2];
    for (unsigned index = 0; index < 11; ++index) {
        const std::uint8_t byte = processor.memory[std::uint16_t(address + index)] & 0x7F;
        std::string& part = parts[index < 8 ? 0 : 1];
        part += byte > 0x20 && byte < 0x7F ? std::string(1, char(byte)) : byte == ' ' ? " " : "\\x" + hex(byte, 2);
    }
    for (std::string& part : parts)
        part.erase(part.find_last_not_of(' ') + 1);
    if (parts[0].empty() && parts[1].empty())
        return "(blank)";
    return parts[1].empty() ? parts[0] : parts[0] + '.' + parts[1];
}

// "FCB=005C B:NAME.TYP EX=00 S2=00 CR=00": the drive is left out when the
// FCB names the current one.
std::string fcb_text(const Processor& processor, std::uint16_t address) {
    const auto at = [&](unsigned offset) { return processor.memory[std::uint16_t(address + offset)]; };
    std::string text = "FCB=" + hex(address, 4) + ' ';
    const std::uint8_t drive = at(fcb::drive);
    if (drive >= 1 && drive <= 16)
        text += std::string(1, char('A' + drive - 1)) + ':';
    else if (drive != 0)
        text += (drive == '?' ? std::string("?") : "\\x" + hex(drive, 2)) + ':';
    text += file_name_text(processor, std::uint16_t(address + fcb::name));
    text +=
        " EX=" + hex(at(fcb::extent), 2) + " S2=" + hex(at(fcb::module), 2) + " CR=" + hex(at(fcb::current_record), 2);
    return text;
}

// "R=0003", R2 before R1 and R0 when it is not zero.
std::string random_record_text(const Processor& processor, std::uint16_t fcb_address) {
    const auto at = [&](unsigned offset) { return processor.memory[std::uint16_t(fcb_address + offset)]; };
    const unsigned record = at(fcb::random_record) | at(fcb::random_record + 1) << 8 | at(fcb::random_record + 2) << 16;
    return "R=" + hex(record, record > 0xFFFF ? 6 : 4);
}

// The part of a BDOS request's line known before it is served: "BDOS 15 open
// file  FCB=...".
std::string bdos_request_text(const Processor& processor, const Bdos& bdos) {
    const RegisterFile& registers = processor.registers;
    const std::uint8_t number = registers.c;
    char head[16];
    std::snprintf(head, sizeof head, "BDOS %2u ", number);
    std::string text = head;
    const char* name = bdos_function_name(number);
    if (!name)
        return text + "unimplemented  DE=" + hex(registers.de(), 4);
    text += name;
    const std::uint16_t de = registers.de();
    const std::string dma = " DMA=" + hex(bdos.dma_address, 4);
    std::string parameters;
    switch (bdos_function_kind(number)->first) {
    case Takes::nothing: break;
    case Takes::character: parameters = "E=" + character_text(registers.e); break;
    case Takes::direct:
        parameters = registers.e == 0xFF ? "E=FF (read a key)" : "E=" + character_text(registers.e);
        break;
    case Takes::string: {
        unsigned length = 0;
        while (length < 0x10000 && processor.memory[std::uint16_t(de + length)] != '$')
            ++length;
        parameters = "DE=" + hex(de, 4) + " length=" + std::to_string(length);
        break;
    }
    case Takes::line: {
        const std::uint16_t buffer = de != 0 ? de : bdos.dma_address;
        parameters = "DE=" + hex(de, 4) + " room=" + std::to_string(processor.memory[buffer]);
        break;
    }
    case Takes::drive: parameters = "E=" + drive_text(registers.e); break;
    case Takes::byte: parameters = "E=" + hex(registers.e, 2); break;
    case Takes::word: parameters = "DE=" + hex(de, 4); break;
    case Takes::file: parameters = fcb_text(processor, de); break;
    case Takes::records: parameters = fcb_text(processor, de) + dma; break;
    case Takes::random: parameters = fcb_text(processor, de) + ' ' + random_record_text(processor, de) + dma; break;
    case Takes::rename:
        parameters = fcb_text(processor, de) + " to " + file_name_text(processor, std::uint16_t(de + fcb::new_name));
        break;
    case Takes::entry: parameters = dma.substr(1); break;
    }
    return parameters.empty() ? text : text + "  " + parameters;
}

// The result of a BDOS request after it was served, by its number and the
// DE it was given: "A=01 end of file", "HL=0022".
std::string bdos_result_text(const Processor& processor, const Bdos& bdos, std::uint8_t number, std::uint16_t de) {
    const RegisterFile& registers = processor.registers;
    const Gives gives = bdos_function_kind(number) ? bdos_function_kind(number)->second : Gives::code;
    if (gives == Gives::nothing)
        return "";
    if (gives == Gives::word)
        return "HL=" + hex(registers.hl(), 4);
    if (gives == Gives::character)
        return "A=" + character_text(registers.a);
    std::string text = "A=" + hex(registers.a, 2);
    for (const ErrorName& error : error_names)
        if (error.function == number && error.code == registers.a)
            return text + ' ' + error.name;
    if (gives == Gives::line) {
        const std::uint16_t buffer = de != 0 ? de : bdos.dma_address;
        text += " length=" + std::to_string(processor.memory[std::uint16_t(buffer + 1)]);
    } else if (gives == Gives::position) {
        text += ' ' + random_record_text(processor, de);
    }
    return text;
}

// A register of a BIOS entry's line.
std::string shown_text(const RegisterFile& registers, Shown shown) {
    switch (shown) {
    case Shown::nothing: return "";
    case Shown::c_character: return "C=" + character_text(registers.c);
    case Shown::c_drive: return "C=" + drive_text(registers.c);
    case Shown::bc: return "BC=" + hex(registers.bc(), 4);
    case Shown::bc_and_de: return "BC=" + hex(registers.bc(), 4) + " DE=" + hex(registers.de(), 4);
    case Shown::a: return "A=" + hex(registers.a, 2);
    case Shown::a_character: return "A=" + character_text(registers.a);
    case Shown::hl: return "HL=" + hex(registers.hl(), 4);
    }
    return "";
}

// The entry of the BIOS jump vector at a trap address, or none between them.
const BiosEntry* bios_entry_at(std::uint16_t address) {
    const unsigned offset = unsigned(address - address::bios_vector);
    if (address < address::bios_vector || address > address::bios_last_entry || offset % 3 != 0)
        return nullptr;
    return &bios_entries[offset / 3];
}

}  // namespace

std::unique_ptr<Trace> Trace::open(Machine& machine) {
    const std::string& file = machine.options.trace.file;
    if (file.empty())
        return std::make_unique<Trace>(machine, host::LineOutput());
    std::string reason;
    std::optional<host::LineOutput> output = host::LineOutput::create(file, reason);
    if (!output) {
        machine.console.error("kavo: cannot write the trace to %s: %s\n", file.c_str(), reason.c_str());
        return nullptr;
    }
    return std::make_unique<Trace>(machine, std::move(*output));
}

Trace::Trace(Machine& machine, host::LineOutput output)
    : machine(machine), output(std::move(output)), options(machine.options.trace),
      z80(machine.options.instruction_set == InstructionSet::z80),
      read([&memory = machine.processor.memory](std::uint16_t address) { return memory[address]; }),
      started(!options.from),
      instructions_left(options.instructions ? options.count.value_or(std::numeric_limits<std::uint64_t>::max()) : 0) {
    // The drives the arguments' host paths were mapped to come first.
    if (options.requests)
        for (const std::string& mapping : machine.options.path_mappings)
            write(mapping);
}

void Trace::run() {
    const auto run = z80 ? &Processor::run_until_trap_z80 : &Processor::run_until_trap;
    for (;;) {
        const Stop stop = instructions_left > 0 ? execute() : (machine.processor.*run)();
        if (stop != Stop::none && !serve(stop))
            break;
    }
    write_repeats();
    const std::string failure = output.failure();
    if (!failure.empty() && !failure_reported) {
        failure_reported = true;
        machine.console.error("kavo: the trace could not be written: %s\n", failure.c_str());
        machine.bdos.run.exit_status = 1;
    }
}

Stop Trace::execute() {
    Processor& processor = machine.processor;
    const std::uint16_t pc = processor.registers.pc;
    if (pc >= trap_area)
        return Stop::trap;
    if (!started && pc != *options.from)
        return z80 ? processor.step_z80() : processor.step();
    started = true;
    const Instruction instruction = z80 ? disassemble_z80(read, pc) : disassemble_8080(read, pc);
    const Stop stop = z80 ? processor.step_z80() : processor.step();
    write(z80 ? trace_line(instruction, processor.registers, processor.z80)
              : trace_line(instruction, processor.registers));
    --instructions_left;
    return stop;
}

// The line starts with the return address on the stack: the instruction
// after the CALL that made the request.
bool Trace::serve(Stop stop) {
    if (!options.requests || stop != Stop::trap)
        return machine.serve(stop);
    const Processor& processor = machine.processor;
    const RegisterFile& registers = processor.registers;
    const std::uint16_t pc = registers.pc;
    std::string line = hex(processor.read_word(registers.sp), 4) + "  ";
    std::string result;
    bool going_on;
    if (pc == address::bdos_trap) {
        const std::uint8_t number = registers.c;
        const std::uint16_t de = registers.de();
        line += bdos_request_text(processor, machine.bdos);
        going_on = machine.serve(stop);
        result = bdos_result_text(processor, machine.bdos, number, de);
    } else if (const BiosEntry* entry = bios_entry_at(pc)) {
        char head[24];
        std::snprintf(head, sizeof head, "BIOS %2u %s", unsigned(entry - bios_entries), entry->name);
        line += head;
        const std::string parameters = shown_text(registers, entry->takes);
        if (!parameters.empty())
            line += "  " + parameters;
        going_on = machine.serve(stop);
        result = shown_text(registers, entry->gives);
    } else {
        line += "trap at " + hex(pc, 4);
        going_on = machine.serve(stop);
        result = "no service";
    }
    if (!going_on)
        result += result.empty() ? "the run ends" : ", the run ends";
    if (!result.empty())
        line += "  -> " + result;
    write(line);
    return going_on;
}

// A line the same as the one before is counted, not written: a program that
// polls the console, or loops on one instruction, leaves one line and a count,
// written before the next line that differs, at the end of the run, and
// after every repeats_written_at repeats, so that a run stopped in such a loop
// shows it. Console output the program wrote before a line goes out first
// where both land in one place, so that the two stay in order.
void Trace::write(const std::string& line) {
    if (line == last_line) {
        if (++repeats == repeats_written_at)
            write_repeats();
        return;
    }
    write_repeats();
    if (output.shares_standard_output())
        machine.console.terminal.flush();
    output.write_line(line);
    last_line = line;
}

void Trace::write_repeats() {
    if (repeats == 0)
        return;
    if (output.shares_standard_output())
        machine.console.terminal.flush();
    output.write_line("(repeated " + std::to_string(repeats) + (repeats == 1 ? " time" : " times") + " more)");
    repeats = 0;
}

}  // namespace kavo
