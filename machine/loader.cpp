// The loader and the supervisor loop: builds the CP/M memory image, loads the program and serves its traps.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "bdos/memory_map.h"
#include "host/ascii.h"
#include "machine/machine.h"

namespace kavo {

namespace {

// The image fills memory from 0x0100 up to the system area at most.
constexpr std::size_t image_limit = address::system_area - address::program;
constexpr std::size_t tail_limit = 126;  // characters between 0x0081 and the zero byte

// ".com" is added unless the name already ends in it, in any case.
std::string program_file_name(const char* argument) {
    std::string name = argument;
    bool has_extension = name.size() >= 4 && host::ascii_upper(name[name.size() - 4]) == '.' &&
                         host::ascii_upper(name[name.size() - 3]) == 'C' &&
                         host::ascii_upper(name[name.size() - 2]) == 'O' &&
                         host::ascii_upper(name[name.size() - 1]) == 'M';
    if (!has_extension)
        name += ".com";
    return name;
}

}  // namespace

// The program named on kavo's command line, with its arguments joined into
// the command tail and its FCBs filled from that tail as the command
// processor fills them; 0. When there is nothing to run, the exit status
// instead, after the message that says why: 2 for a command tail longer than
// its room, 1 for a program that cannot be loaded.
int Machine::load_image(int argument_count, char** argument_vector) {
    const std::string tail = command_tail({argument_vector + 2, argument_vector + argument_count});
    if (tail.size() > tail_limit) {
        console.error("kavo: the arguments make a command tail of %zu characters; a program receives at most %zu\n",
                      tail.size(), tail_limit);
        return 2;
    }
    // The name is assembled where the image will go, and what the image does
    // not cover of it stays there, as it would on CP/M. The image is read
    // straight into memory.
    const std::string name = program_file_name(argument_vector[1]);
    const PageZero page_zero = page_zero_of_tail(tail);
    const std::array<std::uint8_t, 12> program_fcb = fcb_name_of_host(name.c_str());
    if (program_fcb[0] != 0 && bdos.drives.image(program_fcb[0] - 1u))
        return load_from_image(program_fcb, page_zero);
    return load_program(
        name,
        [&](std::span<std::uint8_t> image) {
            if (name.size() < image.size())
                std::memcpy(image.data(), name.c_str(), name.size() + 1);
            return host::read_program(name, image);
        },
        page_zero_of_tail(tail));
}

// A program named with the drive of an image: read from the image's
// directory, in the current user area.
int Machine::load_from_image(const std::array<std::uint8_t, 12>& program_fcb, const PageZero& page_zero) {
    const std::optional<std::vector<std::uint8_t>> contents = bdos.read_image_file(program_fcb[0] - 1u, program_fcb);
    const auto part = [&](unsigned first, unsigned last) {
        std::string text(program_fcb.begin() + first, program_fcb.begin() + last);
        return text.substr(0, text.find(' '));
    };
    const std::string shown = std::string(1, char('@' + program_fcb[0])) + ":" + part(1, 9) + "." + part(9, 12);
    if (!contents) {
        console.error("kavo: %s: no such file on %s\n", shown.c_str(),
                      bdos.drives.image(program_fcb[0] - 1u)->path().c_str());
        return 1;
    }
    return load_program(shown, image_file_reader(*contents), page_zero);
}

ImageReader image_file_reader(const std::vector<std::uint8_t>& contents) {
    return [&contents](std::span<std::uint8_t> image) -> host::ProgramRead {
        if (contents.size() > image.size())
            return {.size = contents.size(), .error = EFBIG};
        std::copy(contents.begin(), contents.end(), image.begin());
        return {.size = contents.size()};
    };
}

int Machine::load_program(const std::string& name, const ImageReader& read_image, const PageZero& page_zero) {
    std::array<std::uint8_t, 0x10000>& memory = processor.memory;
    memory.fill(0);
    bdos.install();
    const host::ProgramRead program = read_image(std::span(memory).subspan(address::program, image_limit));
    if (program.error == EFBIG) {
        console.error("kavo: %s: %zu bytes, more than the %zu that fit from %04X to %04X\n", name.c_str(), program.size,
                      image_limit, address::program, address::system_area - 1);
        return 1;
    }
    if (program.error != 0) {
        console.error("kavo: %s: %s\n", name.c_str(),
                      program.error == ENODEV ? "not a regular file" : std::strerror(program.error));
        return 1;
    }
    std::memcpy(&memory[address::fcb1], page_zero.fcb1.data(), page_zero.fcb1.size());
    std::memcpy(&memory[address::fcb2], page_zero.fcb2.data(), page_zero.fcb2.size());
    const std::size_t length = std::min(page_zero.tail.size(), tail_limit);
    memory[address::command_tail] = std::uint8_t(length);
    for (std::size_t index = 0; index < length; ++index)
        memory[address::command_tail + 1 + index] = host::ascii_upper(page_zero.tail[index]);
    memory[address::command_tail + 1 + length] = 0;
    memory[address::drive_and_user] = std::uint8_t((bdos.drives.user & 0x0F) << 4 | (bdos.drives.current & 0x0F));
    processor.registers.pc = address::program;
    processor.registers.sp = address::stack;
    return 0;
}

int Machine::open_devices() {
    if (!bdos.open_drives(options.drives))
        return 1;
    if (const int status = open_images(); status != 0)
        return status;
    return console.open_devices(options.printer, options.punch, options.reader) ? 0 : 1;
}

bool Machine::load(int argument_count, char** argument_vector) {
    const int opened = open_devices();
    bdos.run.exit_status = opened == 0 ? load_image(argument_count, argument_vector) : opened;
    return bdos.run.exit_status == 0;
}

bool Machine::open_trace() {
    if (options.trace.any())
        trace = Trace::open(*this);
    return !options.trace.any() || trace;
}

int Machine::run_program(int argument_count, char** argument_vector) {
    if (load(argument_count, argument_vector)) {
        // A trace file that cannot be written ends the run before the program starts.
        if (!open_trace())
            return 1;
        console.start(options.terminal, options.keys);
        run_loaded();
        report_statistics();
    }
    const int console_status = console.terminal.finish();
    return console_status != 0 ? console_status : bdos.run.exit_status;
}

void Machine::run_loaded() {
    if (trace)
        return trace->run();
    if (options.mhz || options.stats) {
        if (!counted_run)
            counted_run = std::make_unique<CountedRun>(*this);
        return counted_run->run();
    }
    // The instruction set is chosen once for the run.
    const auto run =
        options.instruction_set == InstructionSet::z80 ? &Processor::run_until_trap_z80 : &Processor::run_until_trap;
    // Stop::none comes only from the fuzzing build's spent instruction budget.
    for (Stop stop = (processor.*run)(); stop != Stop::none && serve(stop); stop = (processor.*run)()) {
    }
}

// The offset is from WBOOT, whose address programs take from 0x0001 and add
// an entry's offset to: signed, in hexadecimal.
void Machine::report_trap(std::uint16_t pc) {
    const unsigned index = pc - trap_area;
    if (reported_traps.test(index))
        return;
    reported_traps.set(index);
    const int offset = int(pc) - address::bios_warm_boot;
    console.error("kavo: the BIOS has no entry at %04X (trap=%s%X); the call returned at once\n", pc,
                  offset < 0 ? "-" : "", unsigned(offset < 0 ? -offset : offset));
}

void Machine::report_statistics() {
    if (options.stats && counted_run)
        counted_run->report();
}

bool Machine::serve(Stop stop) {
    if (stop == Stop::halt) {
        console.message("\nHALT instruction\n");
        return false;
    }
    const std::uint16_t pc = processor.registers.pc;
    if (pc == address::bios_warm_boot)
        return false;
    if (pc == address::bios_vector) {
        // A cold start logs in drive A: and user 0 again, as the command
        // processor finds them after the program.
        processor.memory[address::drive_and_user] = 0;
        console.error("kavo: the program jumped to BIOS BOOT (%04X), a cold start: the run ends\n", pc);
        bdos.run.end(1);
        return false;
    }
    if (pc == address::bdos_trap) {
        bdos.bdos_call();
    } else if (!bdos.bios_call(pc)) {
        report_trap(pc);
    }
    console.terminal.end_request();
    if (bdos.run.ending || console.terminal.input_ended() || console.terminal.output_failed())
        return false;
    processor.set_pc(processor.pop_word());
    return true;
}

}  // namespace kavo
