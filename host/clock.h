// The host's clocks: monotonic time to pace a run by, the processor time it used, the local calendar, and sleeping.
#pragma once

#include <cstdint>

namespace host {

// Nanoseconds on the monotonic clock, from an arbitrary origin.
std::int64_t monotonic_nanoseconds();
// Nanoseconds of processor time the process has used, user and system.
std::int64_t processor_nanoseconds();
// Sleeps until the monotonic clock reads at least nanoseconds; a signal
// handled meanwhile does not cut it short. The fuzzing build never sleeps.
void sleep_until(std::int64_t nanoseconds);

// A moment in local time, as the calendar and the wall clock show it.
struct LocalTime {
    int year;   // e.g. 1984
    int month;  // 1-12
    int day;    // 1-31
    int hour, minute, second;
};
// Local time now, and of a moment in seconds since 1970-01-01 UTC. The
// fuzzing build reads every moment as 1984-01-01 00:00:00, so that an input
// does the same on every run.
LocalTime local_time_now();
LocalTime local_time_of(std::int64_t seconds_since_1970);

}  // namespace host
