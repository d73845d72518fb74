// The counted run: the single step, the T-state tables, the pacing sleeps and the figures of --stats.
#include "machine/counted_run.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "bdos/memory_map.h"
#include "cpu/t_states.h"
#include "host/clock.h"
#include "machine/machine.h"

namespace kavo {

namespace {

// The processors --stats measures the run against.
constexpr double intel_8080_mhz = 2, z80_mhz = 4;

double seconds_of(std::int64_t nanoseconds) { return double(nanoseconds) / 1e9; }
// 4,000,000 T-states at 2 MHz give 4e6 / 2e6 = 2 seconds.
double seconds_at(std::uint64_t t_states, double mhz) { return double(t_states) / (mhz * 1e6); }

}  // namespace

CountedRun::CountedRun(Machine& machine)
    : machine(machine), z80(machine.options.instruction_set == InstructionSet::z80), mhz(machine.options.mhz) {}

// Only called when mhz is set. At 2 MHz, 2000 T-states give 2000 * 1000 / 2 = 1,000,000 ns.
std::int64_t CountedRun::paced_nanoseconds() const { return std::int64_t(double(t_states) * 1000.0 / *mhz); }

void CountedRun::pace() {
    const std::int64_t due = origin + paced_nanoseconds();
    if (due > host::monotonic_nanoseconds())
        host::sleep_until(due);
    // A slice is mhz * 1000 T-states. At 4 MHz the clock is checked again 4001 T-states later,
    // roughly once every millisecond of the modelled processor.
    next_look = t_states + std::uint64_t(*mhz * 1e-3 * double(pacing_slice_nanoseconds)) + 1;
}

void CountedRun::run() {
    Processor& processor = machine.processor;
    // Wall and processor time are captured only once, so --stats covers the whole session and not
    // just the last program.
    if (!started) {
        started = true;
        wall_start = host::monotonic_nanoseconds();
        processor_start = host::processor_nanoseconds();
    }
    // What was counted before this program is due now: the time between
    // programs is not made up either.
    if (mhz)
        origin = host::monotonic_nanoseconds() - paced_nanoseconds();
    for (;;) {
        const std::uint16_t pc = processor.registers.pc;
        Stop stop = Stop::trap;
        // An address at or above trap_area is never stepped: it is handled as a trap. The
        // instruction bytes are read before the step, because the step changes pc and may rewrite
        // memory.
        if (pc < trap_area) {
            const InstructionBytes bytes = instruction_bytes(processor, pc);
            stop = z80 ? processor.step_z80() : processor.step();
            const RegisterFile& after = processor.registers;
            ++instructions;
            // Once any opcode falls outside the 8080's defined set, the comparison stays off for
            // the rest of the session.
            comparable = comparable && intel_8080_defines(bytes[0]);
            const unsigned intel_8080 = intel_8080_t_states(bytes, after), zilog = z80_t_states(bytes, pc, after);
            t_states += z80 ? zilog : intel_8080;
            other_t_states += z80 ? intel_8080 : zilog;
            if (mhz && t_states >= next_look)
                pace();
            if (stop == Stop::none)
                continue;
        }
        // Calls are counted by the function number that register C holds on entry to the BDOS
        // trap.
        if (stop == Stop::trap && pc == address::bdos_trap)
            ++bdos_calls[processor.registers.c];
        // Time spent in serve is added to origin, so pacing does not rush to catch up after
        // waiting on a key.
        const std::int64_t served_from = mhz ? host::monotonic_nanoseconds() : 0;
        if (!machine.serve(stop))
            return;
        if (mhz)
            origin += host::monotonic_nanoseconds() - served_from;
    }
}

void CountedRun::report() const {
    host::ConsoleDevice& console = machine.console;
    const char* running = z80 ? "Z80" : "8080";
    console.error("kavo: %" PRIu64 " instructions, %" PRIu64 " T-states of the %s\n", instructions, t_states, running);
    console.error("kavo: wall time %.3f s, processor time %.3f s\n",
                  seconds_of(host::monotonic_nanoseconds() - wall_start),
                  seconds_of(host::processor_nanoseconds() - processor_start));
    // The running and other counts are mapped back to fixed 8080 and Z80 figures.
    const std::uint64_t intel_8080 = z80 ? other_t_states : t_states, zilog = z80 ? t_states : other_t_states;
    char intel_8080_time[64], z80_time[64];
    std::snprintf(intel_8080_time, sizeof intel_8080_time, "a %g MHz 8080 would take %.6f s (%" PRIu64 " T-states)",
                  intel_8080_mhz, seconds_at(intel_8080, intel_8080_mhz), intel_8080);
    std::snprintf(z80_time, sizeof z80_time, "a %g MHz Z80%s %.6f s (%" PRIu64 " T-states)", z80_mhz,
                  comparable ? "" : " would take", seconds_at(zilog, z80_mhz), zilog);
    // Both times are shown only when every instruction ran alike on both processors. Otherwise
    // only the running processor's figure is printed.
    if (comparable)
        console.error("kavo: %s, %s\n", intel_8080_time, z80_time);
    else if (z80)
        console.error("kavo: %s; the program uses Z80 instructions, which the 8080 does not run\n", z80_time);
    else
        console.error("kavo: %s; the program uses opcodes the 8080 leaves undefined, which the Z80 runs otherwise\n",
                      intel_8080_time);
    std::string calls;
    // Only functions that were called appear, in order of their number.
    for (unsigned number = 0; number < bdos_calls.size(); ++number) {
        if (bdos_calls[number] == 0)
            continue;
        const char* name = bdos_function_name(std::uint8_t(number));
        char text[80];
        std::snprintf(text, sizeof text, "%s%u %s: %" PRIu64, calls.empty() ? "" : ", ", number,
                      name ? name : "unknown", bdos_calls[number]);
        calls += text;
    }
    console.error("kavo: BDOS calls: %s\n", calls.empty() ? "none" : calls.c_str());
}

}  // namespace kavo
