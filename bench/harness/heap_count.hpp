#pragma once
// Counts what the global operator new hands out between start and stop, so
// the harness can print the heap memory one plug-in instance takes. The
// replacement operators live in heap_count.cpp and serve the whole program.
#include <cstdint>

namespace fusko::bench {

struct HeapCount {
  std::uint64_t allocations = 0;
  std::uint64_t bytes = 0;        // requested by every allocation counted
  std::uint64_t freed_bytes = 0;  // of those freed again before stop
};

void start_heap_count() noexcept;
HeapCount stop_heap_count() noexcept;

}  // namespace fusko::bench
