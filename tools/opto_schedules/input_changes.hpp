#pragma once
// Which scatter entries of each schedule change their bits from one
// factorisation of that schedule to the next, the test the compiled kernels'
// memo makes on every call, and in how many of its calls. A channel's factorisations are routed through a
// recording solver that compares each schedule's inputs with its previous
// call's, then solves as usual.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/opto_limiter.hpp"
#include "limiter_engine/riedke.hpp"

namespace fusko::opto_schedules {

class InputChanges {
 public:
  // Schedules in the order of the limiter: the whole system's, then its blocks.
  explicit InputChanges(const devices::OptoLimiter& layout) {
    schedules_.push_back(Schedule(layout.whole_lu->scatter().size()));
    for (const limiter::Block& b : layout.blocks) schedules_.push_back(Schedule(b.lu.scatter().size()));
  }

  // Feeds `input` through the channel, recording its factorisations; the
  // channel's schedules must have the layout given at construction.
  void drive(devices::OptoLimiter& channel, std::span<const double> input) {
    std::vector<const riedke::SparseLu*> lus{&*channel.whole_lu};
    for (const limiter::Block& b : channel.blocks) lus.push_back(&b.lu);
    std::vector<Run> runs;
    for (std::size_t s = 0; s < lus.size(); ++s) {
      const std::size_t entries = schedules_[s].size;
      runs.push_back(Run{lus[s], std::vector<double>(entries), std::vector<std::uint64_t>(entries), 0, false});
    }
    active_ = &runs;
    channel.whole_factor = &recording_factor;
    for (limiter::Block& b : channel.blocks) b.factor = &recording_factor;
    for (const double u : input) (void)channel.process_sample(u);
    active_ = nullptr;
    for (std::size_t s = 0; s < runs.size(); ++s) {
      for (std::size_t e = 0; e < runs[s].changed.size(); ++e) {
        if (runs[s].changed[e] * 2 > runs[s].calls) schedules_[s].often[e] = true;
      }
    }
  }

  // Scatter entry e of schedule s had a new value in more than half of the
  // schedule's calls, in at least one of the signals driven.
  [[nodiscard]] const std::vector<bool>& changes_often(std::size_t s) const { return schedules_[s].often; }

 private:
  struct Schedule {
    explicit Schedule(std::size_t entries) : size(entries), often(entries, false) {}
    std::size_t size;
    std::vector<bool> often;
  };
  struct Run {
    const riedke::SparseLu* lu;
    std::vector<double> last;  // inputs of the previous factorisation
    std::vector<std::uint64_t> changed;
    std::uint64_t calls;
    bool seen;  // `last` holds a factorisation's inputs
  };

  static bool recording_factor(riedke::SparseLu& lu, std::span<const double> jacobian, std::span<double> rhs,
                               std::span<double> scratch) noexcept {
    for (Run& run : *active_) {
      if (run.lu != &lu) continue;
      const std::span<const riedke::ScatterEntry> scatter = lu.scatter();
      if (run.seen) {
        for (std::size_t e = 0; e < scatter.size(); ++e) {
          const double now = jacobian[scatter[e].source];
          if (std::bit_cast<std::uint64_t>(now) != std::bit_cast<std::uint64_t>(run.last[e])) ++run.changed[e];
        }
        ++run.calls;
      }
      for (std::size_t e = 0; e < scatter.size(); ++e) run.last[e] = jacobian[scatter[e].source];
      run.seen = true;
      break;
    }
    return riedke::factor_solve(lu, jacobian, rhs, scratch);
  }

  static inline std::vector<Run>* active_ = nullptr;
  std::vector<Schedule> schedules_;
};

}  // namespace fusko::opto_schedules
