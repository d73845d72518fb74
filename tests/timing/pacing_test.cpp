// The pacing of --mhz against the wall clock: a loop of known T-states takes the time of a processor of that clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/assembler.h"
#include "tests/pty.h"
#include "tests/run.h"

namespace {

using test::Assembler;
using namespace test;

// A loop of turns, 24 T-states each on both processors (DCX B 5, MOV A,B 5,
// ORA C 4, JNZ 10 on the 8080; DEC BC 6, LD A,B 4, OR C 4, JP NZ 10 on the
// Z80), and 10 more for its LXI.
Assembler& turns(Assembler& program, std::uint16_t count) {
    const std::string turn = "turn" + std::to_string(program.here());
    program.lxi(BC, count).label(turn).dcx(BC).mov(A, B).ora(C).jnz(turn.c_str());
    return program;
}

// Three passes of an inner loop of 50,000 turns, 24 T-states a turn on
// both processors (DCX B 5, MOV A,B 5, ORA C 4, JNZ 10 on the 8080; DEC BC
// 6, LD A,B 4, OR C 4, JP NZ 10 on the Z80): about 3.6 million T-states.
Assembler counted_loop() {
    Assembler program;
    program.mvi(D, 3).label("pass");
    turns(program, 50000).dcr(D).jnz("pass").exit();
    return program;
}

// The T-states --stats counted, from its first line.
std::uint64_t counted_t_states(const std::string& errors) {
    const std::size_t comma = errors.find(" instructions, ");
    return comma == std::string::npos ? 0 : std::stoull(errors.substr(comma + 15));
}

TEST(Pacing, LoopTakesTheTimeOfTheProcessorItStandsFor) {
    const struct {
        std::vector<std::string> options;
        double mhz;
    } cases[] = {
        {{"--mhz", "2"}, 2},
        {{"--mhz", "4", "--z80"}, 4},
        {{"--mhz=3.58", "--z80"}, 3.58},
    };
    for (const auto& c : cases) {
        TemporaryDirectory directory;
        counted_loop().write(directory / "LOOP.COM");
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--stats", "LOOP"});
        const auto start = std::chrono::steady_clock::now();
        const ResultWithErrors result = run_kavo_keeping_errors(directory.path(), arguments);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(result.status, 0) << result.errors;
        const std::uint64_t t_states = counted_t_states(result.errors);
        EXPECT_GT(t_states, 3'600'000u) << result.errors;
        const double expected = double(t_states) / (c.mhz * 1e6);
        EXPECT_NEAR(elapsed.count(), expected, expected * 0.03) << c.mhz << " MHz:\n" << result.errors;
    }
}

// The digits 0-9 on the console, one every 144,099 T-states (72 ms at
// 2 MHz, out of step with any round slice): each appears on the terminal no
// more than 20 ms before the processor it stands for would have written
// it, and not much after.
TEST(Pacing, ProgramIsNeverMoreThanTwentyMillisecondsAhead) {
    TemporaryDirectory directory;
    Assembler program;
    program.mvi(D, '0').label("mark").mov(E, D).push(DE).bdos(2).pop(DE);
    turns(program, 6000).inr(D).mov(A, D).cpi('9' + 1).jnz("mark").exit();
    program.write(directory / "MARKS.COM");
    PtyRun run(directory.path(), {"--mhz", "2", "MARKS"});
    ASSERT_TRUE(run.wait_for("0"));
    const Clock::time_point first = Clock::now();
    constexpr double seconds_per_mark = 144'099 / 2e6;
    for (char digit = '1'; digit <= '9'; ++digit) {
        ASSERT_TRUE(run.wait_for(std::string(1, digit)));
        const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
        const double due = (digit - '0') * seconds_per_mark;
        EXPECT_GE(seconds, due - 0.020) << digit;
        EXPECT_LE(seconds, due + 0.050) << digit;
    }
    EXPECT_TRUE(exited_with_zero(run.wait_exit()));
}

// A program that waits a second for a key goes on at the processor's pace
// afterwards: the half second of T-states after the key takes half a second,
// not the time the wait left behind.
TEST(Pacing, ConsoleWaitIsNotMadeUpForLater) {
    TemporaryDirectory directory;
    Assembler program;
    turns(program, 10000).bdos(test::console_input);
    turns(program, 41666).mvi(E, '!').bdos(2).exit();
    program.write(directory / "WAIT.COM");
    PtyRun run(directory.path(), {"--mhz", "2", "WAIT"});
    std::this_thread::sleep_for(1s);
    const Clock::time_point typed = Clock::now();
    ASSERT_TRUE(run.type("k"));
    ASSERT_TRUE(run.wait_for("!"));
    const double seconds = std::chrono::duration<double>(Clock::now() - typed).count();
    EXPECT_NEAR(seconds, 0.5, 0.05);
    EXPECT_TRUE(exited_with_zero(run.wait_exit()));
}

}  // namespace
