// The editor's own ticker for hosts without a timer: it asks from a thread of
// its own, asks again only once the last ask was taken, and stops for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/frame_ticker.hpp"
#include "support/wait_until.hpp"

namespace fusko::framework {
namespace {

struct Asks {
  mutable std::atomic<int> count{0};
  mutable std::atomic<bool> from_caller{false};
  std::thread::id caller = std::this_thread::get_id();

  static void ask(const void* context) noexcept {
    const auto* self = static_cast<const Asks*>(context);
    if (std::this_thread::get_id() == self->caller) self->from_caller = true;
    ++self->count;
  }
};

using test::wait_until;

// Twenty periods of 1 ms: a ticker that asked per period would have asked many times.
void let_periods_pass() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(FrameTicker, AsksFromItsOwnThreadAndOnlyAgainOnceTaken) {
  Asks asks;
  FrameTicker ticker;
  EXPECT_FALSE(ticker.take()) << "nothing asked before it starts";
  ASSERT_TRUE(ticker.start(1, &Asks::ask, &asks));
  EXPECT_TRUE(ticker.running());
  EXPECT_FALSE(ticker.start(1, &Asks::ask, &asks)) << "one thread at a time";
  ASSERT_TRUE(wait_until([&] { return asks.count.load() == 1; }));
  let_periods_pass();
  EXPECT_EQ(asks.count.load(), 1) << "an ask not yet taken is not repeated";
  for (int frame = 1; frame <= 5; ++frame) {
    EXPECT_TRUE(ticker.take());
    EXPECT_FALSE(ticker.take()) << "one frame per ask";
    ASSERT_TRUE(wait_until([&] { return asks.count.load() == frame + 1; }));
  }
  EXPECT_FALSE(asks.from_caller.load()) << "asks come from the ticker's thread";
  ticker.stop();
  EXPECT_FALSE(ticker.running());
  const int after_stop = asks.count.load();
  EXPECT_TRUE(ticker.take());
  let_periods_pass();
  EXPECT_EQ(asks.count.load(), after_stop) << "no ask after stop returned";
}

TEST(FrameTicker, StartsAgainAfterStopAndRefusesNoAsk) {
  Asks asks;
  FrameTicker ticker;
  EXPECT_FALSE(ticker.start(16, nullptr, &asks));
  EXPECT_FALSE(ticker.running());
  ticker.stop();  // stopping a ticker that never ran is harmless
  ASSERT_TRUE(ticker.start(1, &Asks::ask, &asks));
  ASSERT_TRUE(wait_until([&] { return asks.count.load() == 1; }));
  ticker.stop();
  EXPECT_TRUE(ticker.take());
  ASSERT_TRUE(ticker.start(1, &Asks::ask, &asks)) << "the same ticker serves the next window";
  ASSERT_TRUE(wait_until([&] { return asks.count.load() == 2; }));
}

}  // namespace
}  // namespace fusko::framework
