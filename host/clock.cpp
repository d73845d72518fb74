// The host's clocks through clock_gettime, clock_nanosleep and localtime_r.
#include "host/clock.h"

#include <cerrno>
#include <ctime>

namespace host {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;

std::int64_t nanoseconds_of(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * nanoseconds_per_second + now.tv_nsec;
}

}  // namespace

std::int64_t monotonic_nanoseconds() { return nanoseconds_of(CLOCK_MONOTONIC); }
std::int64_t processor_nanoseconds() { return nanoseconds_of(CLOCK_PROCESS_CPUTIME_ID); }

void sleep_until(std::int64_t nanoseconds) {
#ifdef KAVO_FUZZING
    // An input's time is its instructions: a program that asks for a delay
    // (BDOS 141 with any count) must not hold the fuzzer for minutes.
    (void)nanoseconds;
#else
    const timespec until{time_t(nanoseconds / nanoseconds_per_second), long(nanoseconds % nanoseconds_per_second)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
#endif
}

LocalTime local_time_of(std::int64_t seconds_since_1970) {
#ifdef KAVO_FUZZING
    // An input must do the same on every run, whatever the clock and the
    // times of the files made for it: every moment is one fixed moment.
    seconds_since_1970 = 441763200;  // 1984-01-01 00:00:00 UTC
#endif
    const time_t moment = time_t(seconds_since_1970);
    tm local{};
#ifdef KAVO_FUZZING
    gmtime_r(&moment, &local);
#else
    localtime_r(&moment, &local);
#endif
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

LocalTime local_time_now() { return local_time_of(std::int64_t(time(nullptr))); }

}  // namespace host
