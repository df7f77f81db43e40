#pragma once

#include <time.h>

#include <chrono>

namespace kestrove_platform::testing {

// The CPU time this process has used, as a clock. Tests that bound how much work a call does
// read it instead of the wall clock: on a busy machine other processes hold the cores for
// seconds, which the wall clock counts and this does not.
struct ProcessCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ProcessCpuClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

}  // namespace kestrove_platform::testing
