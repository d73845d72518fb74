// Counted runs through the real executable: --stats on programs whose T-states are counted here by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/assembler.h"
#include "tests/run.h"

namespace {

using test::Assembler;
using test::run_kavo_keeping_errors;
using test::TemporaryDirectory;
using namespace test;

// A loop that takes a conditional call both ways, a conditional return both
// ways, and one BDOS call, then ends with a warm boot. The same bytes run on
// both processors: T-states by Intel's and Zilog's manuals, the 8080's first.
//   MVI B,3                          7  7
//   loop: DCR B (x3)                 5  4
//   CNZ sub (x2 taken, x1 not)    17/11  17/10
//   JNZ loop (x3)                   10  10
//   MVI E,'*' / MVI C,2              7  7 each
//   CALL 5                          17  17
//     0005: JMP to the BDOS entry   10  10
//     BDOS entry: JMP to its trap   10  10
//   JMP 0                           10  10
//     0000: JMP to the BIOS         10  10
//   sub: RZ (x2, not taken)          5  5
//        RNZ (x2, taken)            11  11
// 8080: 7 + 3*5 + 2*17 + 11 + 3*10 + 7 + 7 + 17 + 10 + 10 + 10 + 10 + 2*5 + 2*11 = 200
// Z80:  7 + 3*4 + 2*17 + 10 + 3*10 + 7 + 7 + 17 + 10 + 10 + 10 + 10 + 2*5 + 2*11 = 196
// 21 instructions on both.
Assembler conditional_loop() {
    Assembler program;
    program.mvi(B, 3).label("loop").dcr(B).op(0xC4, "sub").jnz("loop");
    program.mvi(E, '*').bdos(2).exit();
    program.label("sub").op(0xC8).op(0xC0);
    return program;
}

// The Z80's own timing: a block repetition, an indexed load and BIT, a CB
// shift, DJNZ both ways and relative jumps both ways, the last one taken to
// the very next instruction.
//   LD HL,0200 / LD DE,0300 / LD BC,3    10 each              30
//   LDIR: two repetitions and the last   21 + 21 + 16         58
//   LD B,2                                7                    7
//   loop (x2): LD IX,0                   14
//              BIT 0,(IX+1)              20 (page zero's byte 1 is 03: NZ)
//              JR Z,next                  7 (not taken)
//              SLA C                      8                   98
//   next: DJNZ loop                      13 + 8               21
//   XOR A                                 4                    4
//   JR Z,end (displacement 0, taken)     12                   12
//   end: JP 0, then 0000: JP to the BIOS 10 + 10              20
// 250 T-states in 21 instructions.
Assembler z80_loop() {
    Assembler program;
    program.lxi(HL, 0x0200).lxi(DE, 0x0300).lxi(BC, 3).db({0xED, 0xB0}).mvi(B, 2);
    program.label("loop").db({0xDD, 0x21, 0x00, 0x00, 0xDD, 0xCB, 0x01, 0x46});
    program.db({0x28, 0x02, 0xCB, 0x21});
    program.db({0x10, 0xF2}).db({0xAF, 0x28, 0x00}).exit();
    return program;
}

// The line of --stats that starts with prefix, without it.
std::string stats_line(const std::string& errors, const std::string& prefix) {
    const std::size_t start = errors.find(prefix);
    if (start == std::string::npos)
        return "(no line " + prefix + " in: " + errors + ")";
    const std::size_t end = errors.find('\n', start);
    return errors.substr(start + prefix.size(), end - start - prefix.size());
}

TEST(Statistics, HandCountedLoopsReportTheirExactTotal) {
    const struct {
        Assembler program;
        std::vector<std::string> options;
        std::string counted, other;
    } cases[] = {
        {conditional_loop(),
         {"--stats"},
         "21 instructions, 200 T-states of the 8080",
         "a 2 MHz 8080 would take 0.000100 s (200 T-states), a 4 MHz Z80 0.000049 s (196 T-states)"},
        {conditional_loop(),
         {"--stats", "--z80"},
         "21 instructions, 196 T-states of the Z80",
         "a 2 MHz 8080 would take 0.000100 s (200 T-states), a 4 MHz Z80 0.000049 s (196 T-states)"},
        {z80_loop(),
         {"--stats", "--z80"},
         "21 instructions, 250 T-states of the Z80",
         "(250 T-states); the program uses Z80 instructions, which the 8080 does not run"},
    };
    for (const auto& c : cases) {
        TemporaryDirectory directory;
        c.program.write(directory / "LOOP.COM");
        std::vector<std::string> arguments = c.options;
        arguments.push_back("LOOP");
        const auto result = run_kavo_keeping_errors(directory.path(), arguments);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(stats_line(result.errors, "kavo: "), c.counted);
        EXPECT_NE(result.errors.find(c.other + "\n"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("kavo: wall time "), std::string::npos) << result.errors;
    }
}

TEST(Statistics, BdosCallsAreCountedByFunction) {
    TemporaryDirectory directory;
    Assembler program;
    program.mvi(B, 3).label("again").push(BC).mvi(E, '.').bdos(2).pop(BC).dcr(B).jnz("again");
    program.lxi(DE, "text").bdos(9).bdos(25).exit();
    program.label("text").db("ok$");
    program.write(directory / "CALLS.COM");
    const auto result = run_kavo_keeping_errors(directory.path(), {"--stats", "CALLS"});
    EXPECT_EQ(result.output, "...ok");
    EXPECT_EQ(stats_line(result.errors, "kavo: BDOS calls: "),
              "2 console output: 3, 9 print string: 1, 25 return current disk: 1");
}

// With --ccp the figures cover every program of the session, reported once
// at its end.
TEST(Statistics, CommandProcessorSessionAddsUpItsPrograms) {
    TemporaryDirectory directory;
    conditional_loop().write(directory / "LOOP.COM");
    const auto result = run_kavo_keeping_errors(directory.path(), {"--ccp", "--stats", "LOOP", "LOOP"});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(stats_line(result.errors, "kavo: "), "42 instructions, 400 T-states of the 8080");
    EXPECT_EQ(stats_line(result.errors, "kavo: BDOS calls: "), "2 console output: 2");
}

// Without --stats nothing is reported, and --mhz alone changes no output.
TEST(Statistics, OnlyStatsReports) {
    TemporaryDirectory directory;
    conditional_loop().write(directory / "LOOP.COM");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"LOOP"}, std::vector<std::string>{"--mhz", "4", "LOOP"}}) {
        const auto result = run_kavo_keeping_errors(directory.path(), arguments);
        EXPECT_EQ(result.output, "*");
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
