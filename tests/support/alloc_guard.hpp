#pragma once
// Counts heap allocations, frees and mutex locks made by the calling thread
// between arm() and disarm(). Linked into every test program, it replaces
// operator new/delete, malloc and friends, and pthread_mutex_lock, so it also
// sees what a dlopen'ed plug-in module does on the thread under test.
#include <cstddef>

namespace fusko::test {

struct GuardCounts {
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t locks = 0;
  [[nodiscard]] std::size_t total() const { return allocations + frees + locks; }
};

class AllocGuard {
public:
  AllocGuard();   // arms the guard for this thread
  ~AllocGuard();  // disarms it
  AllocGuard(const AllocGuard&) = delete;
  AllocGuard& operator=(const AllocGuard&) = delete;
  [[nodiscard]] GuardCounts counts() const;
};

// True when malloc-level and lock interposition are active. Both are off under
// the sanitizers, which own malloc and the thread primitives; operator new and
// delete are counted there too.
bool malloc_is_guarded();
bool locks_are_guarded();

}  // namespace fusko::test
