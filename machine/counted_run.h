// The counted run: every instruction through the single step with its T-states added up, paced by --mhz, reported by --stats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kavo {

class Machine;

// Runs a Machine's programs as Machine::run_loaded does, one instruction at a
// time, counting what each takes on the processor that runs it; with
// options.mhz, no faster than a processor of that clock. The default loop
// stays as it is: only runs that ask for counting come here.
class CountedRun {
public:
    explicit CountedRun(Machine& machine);

    // Runs the loaded program to its end. The counts go on from the
    // previous program of the session. While pacing, the program is never
    // ahead of the processor it stands for by more than a slice of
    // pacing_slice_nanoseconds (plus one instruction); the time spent serving
    // requests (waiting for a key, a delay) is not made up afterwards.
    void run();
    // The lines of --stats on standard error: instructions and T-states,
    // wall and processor time since the first run began, what the run would
    // take on a 2 MHz 8080 and a 4 MHz Z80, and the BDOS calls by function.
    void report() const;

    static constexpr std::int64_t pacing_slice_nanoseconds = 1'000'000;

private:
    // Sleeps while the program is ahead of the clock it stands for.
    void pace();
    // Nanoseconds the T-states counted so far take at options.mhz.
    std::int64_t paced_nanoseconds() const;

    Machine& machine;
    const bool z80;
    const std::optional<double> mhz;
    std::int64_t wall_start = 0, processor_start = 0;  // set as the first run begins
    bool started = false;

    std::uint64_t instructions = 0;
    // The running processor's T-states, and the other processor's for the
    // same instructions as long as every one was an 8080 instruction, which
    // both run alike.
    std::uint64_t t_states = 0, other_t_states = 0;
    bool comparable = true;
    std::array<std::uint64_t, 256> bdos_calls{};

    // Pacing: the monotonic time at which T-state 0 was due, moved on by the
    // time spent serving requests; and the count at which to look at the
    // clock next.
    std::int64_t origin = 0;
    std::uint64_t next_look = 0;
};

}  // namespace kavo
