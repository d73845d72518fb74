// CP/M 3's functions that CP/M 2.2 programs probe, through the real executable: the clock, file date stamps, the error mode and delay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/assembler.h"
#include "tests/run.h"

namespace {

using test::Assembler;
using test::TemporaryDirectory;
using namespace test;

constexpr std::uint8_t set_error_mode = 45, read_file_date_stamps = 102, get_date_and_time = 105, delay = 141;

// An FCB of the current drive for an 11-byte name, with labels at EX (the
// password mode after function 102, extent before) and at byte 24 (its two
// stamps).
Assembler& fcb(Assembler& program, const std::string& label, const std::string& name, std::uint8_t extent = 0) {
    program.label(label).db({0}).db(name).label(label + "_mode").db({extent}).ds(11);
    program.label(label + "_stamps").ds(12);
    return program;
}

// The bytes a run printed as hex pairs, in order.
std::vector<unsigned> printed_bytes(const std::string& output) {
    std::istringstream words(output);
    std::vector<unsigned> bytes;
    for (std::string word; words >> word;)
        if (word.size() == 2 && std::isxdigit(word[0]) && std::isxdigit(word[1]))
            bytes.push_back(unsigned(std::stoul(word, nullptr, 16)));
    return bytes;
}

unsigned bcd(int value) { return unsigned(value / 10 * 16 + value % 10); }

// A local moment as CP/M 3 stamps it: the day (1 January 1978 is day 1),
// hours and minutes in BCD.
std::vector<unsigned> stamp_of(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    using namespace std::chrono;
    const sys_days date = year(local.tm_year + 1900) / month(unsigned(local.tm_mon + 1)) / day(unsigned(local.tm_mday));
    const auto days = unsigned((date - sys_days(1977y / December / 31)).count());
    return {days & 0xFF, days >> 8, bcd(local.tm_hour), bcd(local.tm_min)};
}

std::time_t local_moment(int year, int month, int day, int hour, int minute) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Function 105 gives the local date and time: the stamp at DE, the seconds
// in A; 102 gives a file's access and modification times as stamps after a
// password mode of 0, and 0xFF for a missing file.
TEST(Cpm3Functions, ClockAndFileStampsAreTheHostsInLocalTime) {
    TemporaryDirectory directory;
    directory.write("STAMPED.TXT", {'x'});
    const std::time_t accessed = local_moment(2001, 2, 3, 4, 5), modified = local_moment(2024, 12, 25, 23, 59);
    const timespec times[2] = {{accessed, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (directory / "STAMPED.TXT").c_str(), times, 0), 0);

    Assembler program;
    program.lxi(DE, "clock").bdos(get_date_and_time).call("hex").dump("clock", 4);
    program.lxi(DE, "stamped")
        .bdos(read_file_date_stamps)
        .call("hex")
        .dump("stamped_mode", 1)
        .dump("stamped_stamps", 8);
    program.lxi(DE, "missing").bdos(read_file_date_stamps).call("hex").exit();
    program.hex_routine().label("clock").ds(4);
    fcb(program, "stamped", "STAMPED TXT", 0xAA);
    fcb(program, "missing", "MISSING TXT");
    program.write(directory / "STAMPS.COM");

    const std::time_t before = std::time(nullptr);
    const Result result = run_kavo(directory.path(), {"STAMPS"});
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<unsigned> bytes = printed_bytes(result.output);
    ASSERT_EQ(bytes.size(), 5u + 1 + 1 + 8 + 1) << result.output;

    const std::vector<unsigned> clock(bytes.begin() + 1, bytes.begin() + 5);
    EXPECT_TRUE(clock == stamp_of(before) || clock == stamp_of(after)) << result.output;
    const unsigned seconds = bytes[0];
    EXPECT_LT(seconds >> 4, 6u) << result.output;
    EXPECT_LT(seconds & 0xF, 10u) << result.output;

    EXPECT_EQ(bytes[5], 0x00u) << "102 found the file";
    EXPECT_EQ(bytes[6], 0x00u) << "no password";
    EXPECT_EQ(std::vector<unsigned>(bytes.begin() + 7, bytes.begin() + 11), stamp_of(accessed));
    EXPECT_EQ(std::vector<unsigned>(bytes.begin() + 11, bytes.begin() + 15), stamp_of(modified));
    EXPECT_EQ(bytes[15], 0xFFu) << "102 on a missing file";
}

// With the error mode at 0xFF a write to a read-only file and a change on a
// drive that is not mapped (a read-only disk) return A = 0xFF with CP/M 3's
// codes 3 and 2 in H, and the run goes on; 0xFE shows the message too; any
// other mode ends the run again.
TEST(Cpm3Functions, ReturnErrorModesGiveTheErrorToTheProgram) {
    TemporaryDirectory directory;
    directory.write("RO.TXT", {});
    ASSERT_EQ(chmod((directory / "RO.TXT").c_str(), 0444), 0);

    Assembler program;
    const auto write_and_show = [&program] {
        program.lxi(DE, "ro").bdos(test::write_sequential).call("hex").mov(A, H).call("hex");
    };
    program.mvi(E, 0xFF).bdos(set_error_mode);
    program.lxi(DE, "ro").bdos(test::open_file).call("hex");
    write_and_show();
    program.lxi(DE, "other").bdos(test::make_file).call("hex").mov(A, H).call("hex");
    program.mvi(E, '|').bdos(2);
    program.mvi(E, 0xFE).bdos(set_error_mode);
    write_and_show();
    program.mvi(E, '|').bdos(2);
    program.mvi(E, 0x00).bdos(set_error_mode);
    write_and_show();
    program.mvi(E, '!').bdos(2).exit();
    program.hex_routine();
    fcb(program, "ro", "RO      TXT");
    program.label("other").db({2}).db("OTHER   TXT").ds(24);
    program.write(directory / "ERRORS.COM");

    const ResultWithErrors result = run_kavo_keeping_errors(directory.path(), {"ERRORS"});
    EXPECT_EQ(result.output, "00 FF 03 FF 02 |\r\nFF 03 |\r\n") << result.errors;
    EXPECT_EQ(result.errors, "Bdos Err On A: File R/O\nBdos Err On A: File R/O\n");
    EXPECT_EQ(result.status, 1);
}

// Function 141 waits DE ticks of 1/50 s.
TEST(Cpm3Functions, DelayWaitsItsTicks) {
    TemporaryDirectory directory;
    Assembler program;
    program.lxi(DE, 15).bdos(delay).call("hex").exit();
    program.hex_routine();
    program.write(directory / "DELAY.COM");
    const auto start = std::chrono::steady_clock::now();
    const Result result = run_kavo(directory.path(), {"DELAY"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.output, "00 ");
    EXPECT_EQ(result.status, 0);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

}  // namespace
