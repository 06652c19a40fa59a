#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/alloc_guard.hpp"

namespace fusko::test {
namespace {

// The guard proves the audio path clean only if it sees what it must see.
TEST(AllocGuard, SeesNewDeleteMallocAndBlockingLocksButNotTryLocks) {
  std::mutex m;
  {
    AllocGuard g;
    int* volatile p = new int(3);  // volatile: the pair must not be elided
    delete p;
    const GuardCounts c = g.counts();
    EXPECT_EQ(c.allocations, 1u);
    EXPECT_EQ(c.frees, 1u);
  }
  if (locks_are_guarded()) {
    AllocGuard g;
    m.lock();
    m.unlock();
    EXPECT_EQ(g.counts().locks, 1u);
    ASSERT_TRUE(m.try_lock());
    m.unlock();
    EXPECT_EQ(g.counts().locks, 1u) << "try-lock never blocks and is allowed";
  }
  if (malloc_is_guarded()) {
    AllocGuard g;
    void* volatile p = std::malloc(16);
    std::free(p);
    const GuardCounts c = g.counts();
    EXPECT_EQ(c.allocations, 1u);
    EXPECT_EQ(c.frees, 1u);
  }
  {
    std::vector<int> v;
    AllocGuard g;
    EXPECT_EQ(g.counts().total(), 0u);
  }
}

}  // namespace
}  // namespace fusko::test
