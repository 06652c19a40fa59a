#pragma once
#include <time.h>

namespace fusko::bench {

// Processor time of this thread: a block's time is what the chain took, not
// what other processes on a shared machine took from it meanwhile.
inline double thread_seconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace fusko::bench
