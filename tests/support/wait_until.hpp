#pragma once
// Waiting for another thread to do something: a liveness bound, not a measure
// of speed; only a thread that never does it reaches the bound.
#include <chrono>
#include <thread>

namespace fusko::test {

template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds bound = std::chrono::seconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace fusko::test
