// The pacing of --mhz against the wall clock: a loop of known T-states takes the time of a processor of that clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/assembler.h"
#include "tests/run.h"

namespace {

using test::Assembler;
using namespace test;

// Three passes of an inner loop of 50,000 turns, 24 T-states a turn on
// both processors (DCX B 5, MOV A,B 5, ORA C 4, JNZ 10 on the 8080; DEC BC
// 6, LD A,B 4, OR C 4, JP NZ 10 on the Z80): about 3.6 million T-states.
Assembler counted_loop() {
    Assembler program;
    program.mvi(D, 3).label("pass").lxi(BC, 50000);
    program.label("turn").dcx(BC).mov(A, B).ora(C).jnz("turn");
    program.dcr(D).jnz("pass").exit();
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

}  // namespace
