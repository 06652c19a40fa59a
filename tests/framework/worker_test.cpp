#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/worker.hpp"
#include "support/alloc_guard.hpp"
#include "support/wait_until.hpp"

namespace fusko::framework {
namespace {

struct Job {
  int value;
};

using test::wait_until;

TEST(BackgroundWorker, RunsPostedTasksInOrderOnItsOwnThread) {
  std::atomic<int> sum{0};
  std::atomic<int> last{-1};
  std::atomic<bool> ordered{true};
  std::thread::id worker_id;
  BackgroundWorker<Job, 16> w([&](const Job& j) {
    worker_id = std::this_thread::get_id();
    if (j.value != last.load() + 1) ordered = false;
    last = j.value;
    sum += j.value;
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.try_post(Job{i}));
  ASSERT_TRUE(wait_until([&] { return w.handled() == 10; }));
  EXPECT_EQ(sum.load(), 45);
  EXPECT_TRUE(ordered.load());
  EXPECT_NE(worker_id, std::this_thread::get_id());
}

TEST(BackgroundWorker, AFullRingRefusesInsteadOfBlocking) {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  BackgroundWorker<Job, 4> w([&](const Job&) {
    started = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(w.try_post(Job{0}));
  ASSERT_TRUE(wait_until([&] { return started.load(); }));  // job 0 has left the ring
  int accepted = 0;
  for (int i = 0; i < 10; ++i) accepted += w.try_post(Job{i}) ? 1 : 0;
  EXPECT_EQ(accepted, 4) << "capacity 4 once the first job has left the ring";
  release = true;
  ASSERT_TRUE(wait_until([&] { return w.handled() == 5; }));
}

TEST(BackgroundWorker, PostingAllocatesAndLocksNothing) {
  BackgroundWorker<Job, 16> w([](const Job&) {});
  {
    test::AllocGuard g;
    for (int i = 0; i < 8; ++i) w.try_post(Job{i});
    EXPECT_EQ(g.counts().total(), 0u);
  }
}

}  // namespace
}  // namespace fusko::framework
