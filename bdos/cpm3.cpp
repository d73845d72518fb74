// The CP/M 3 functions that CP/M 2.2 programs probe: the error mode (45), file date stamps (102), the clock (105) and delay (141).
#include <algorithm>

#include "bdos/bdos.h"
#include "bdos/fcb.h"
#include "host/clock.h"

namespace kavo {

using namespace fcb_format;

namespace {

constexpr std::uint8_t bcd(int value) { return std::uint8_t(value / 10 << 4 | value % 10); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr std::int64_t days_since_1970(int year, int month, int day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = int(year - era * 400);
    const int day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}
static_assert(days_since_1970(1970, 1, 1) == 0 && days_since_1970(2000, 3, 1) == 11017);

// CP/M 3's date: day 1 is 1 January 1978. Dates before it read 0, CP/M 3's
// "no stamp"; the count stops at the last day a word holds.
std::uint16_t cpm_date(const host::LocalTime& time) {
    const std::int64_t days = days_since_1970(time.year, time.month, time.day) - days_since_1970(1977, 12, 31);
    return std::uint16_t(std::clamp<std::int64_t>(days, 0, 0xFFFF));
}

// A date and time stamp: the date as a word, then hours and minutes in BCD.
void write_stamp(Processor& processor, std::uint16_t address, const host::LocalTime& time) {
    processor.write_word(address, cpm_date(time));
    processor.memory[std::uint16_t(address + 2)] = bcd(time.hour);
    processor.memory[std::uint16_t(address + 3)] = bcd(time.minute);
}

// Function 141 counts in ticks of 1/50 s.
constexpr std::int64_t nanoseconds_per_tick = 20'000'000;

}  // namespace

// E = 0xFF returns disk errors to the program, 0xFE returns them after
// their message; any other value restores the default, which ends the run.
Reply Bdos::set_error_mode(Request request) {
    error_mode = request.e() == 0xFF   ? ErrorMode::return_error
                 : request.e() == 0xFE ? ErrorMode::return_and_display
                                       : ErrorMode::end_run;
    return 0x00;
}

// The FCB at DE names the file: EX receives the password mode (0, none),
// bytes 24-27 the host file's access time and 28-31 its modification time
// in local time. A = 0xFF when there is no such file.
Reply Bdos::read_file_date_stamps(Request request) {
    const Fcb fcb = fcb_at(request.de);
    const auto times = drives.directory(drives.named_by(fcb.drive())).times_of(fcb_to_host_name(fcb.address() + 1));
    if (!times)
        return 0xFF;
    fcb[fcb::password_mode] = 0x00;
    write_stamp(processor, std::uint16_t(fcb.address() + fcb::access_stamp), host::local_time_of(times->accessed));
    write_stamp(processor, std::uint16_t(fcb.address() + fcb::update_stamp), host::local_time_of(times->modified));
    return 0x00;
}

// The host's local time: the date, hours and minutes at DE as a stamp, the
// seconds in BCD in A.
Reply Bdos::get_date_and_time(Request request) {
    const host::LocalTime now = host::local_time_now();
    write_stamp(processor, request.de, now);
    return bcd(now.second);
}

// Sleeps DE ticks.
Reply Bdos::delay(Request request) {
    console.terminal.flush();
    host::sleep_until(host::monotonic_nanoseconds() + request.de * nanoseconds_per_tick);
    return 0x00;
}

}  // namespace kavo
