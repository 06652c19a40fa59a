#pragma once
// LightMemory: the slow memory of the two limiter channels' photocells. Over
// minutes to hours a photoresistor remembers how much light it has seen: a
// history level per channel fills with the LED's charge (7200 mA·s) and
// drains over 12600 s, and every 32 samples it sets the multiplier of that
// channel's light conductance for the next 32, from the cell's fitted
// sensitivity at the present light level. Cells without a fit stay neutral.
//
// A channel that went back to its safe state (a reset of the chain, or its
// recovery from a non-finite solution) has forgotten its light, so the memory
// starts from neutral again at the next update.
//
// Written against any channel type with led_current() (A), light_state(),
// cell(), restarts() and set_memory_multiplier(m); the plug-in's is
// OptoLimiter.
#include <array>
#include <cstdint>
#include <optional>

#include "devices/photocell_records.hpp"

namespace fusko::devices {

namespace light_memory {

inline constexpr double max_charge_ma = 40.0;  // LED current counted per sample at most
inline constexpr double fill_ma_s = 7200.0;    // charge of the history's filling
inline constexpr double drain_s = 12600.0;     // time constant of its draining
inline constexpr std::uint32_t block = 32;     // samples per memory update

// Level a steady LED current (mA, limited to 0 … 40) holds the history at.
double equilibrium(double current_ma) noexcept;
// The history level after one block that collected `charge` (mA summed over
// its samples) at sample period dt; kept in [0, 1].
double after_block(double level, double charge, double dt) noexcept;
// The multiplier the memory heads for: exp(−q·(h − h0)), q the fit's
// sensitivity at the light state x.
double target(const MemoryFit& fit, double h0, double level, double x) noexcept;

}  // namespace light_memory

class LightMemory {
 public:
  // Built with both channels, for their record; h0 from the left channel's
  // LED current at its operating point.
  template <class Channel>
  LightMemory(double sample_rate, const Channel& left)
      : fit_(memory_fit_for(left.cell())),
        h0_(light_memory::equilibrium(1000.0 * left.led_current())),
        dt_(1.0 / sample_rate),
        restarts_(left.restarts()) {
    clear();
  }

  // Once per sample, after both channels have been stepped.
  template <class Channel>
  void update(Channel& left, Channel& right) noexcept {
    const std::uint64_t restarts = left.restarts() + right.restarts();
    if (restarts != restarts_) {
      restarts_ = restarts;
      neutralise(left, right);
    }
    if (!fit_ || !enabled_) return;
    Channel* const channels[2] = {&left, &right};
    for (std::size_t c = 0; c < 2; ++c) {
      const double i = 1000.0 * channels[c]->led_current();
      if (i > 0.0) charge_[c] += i < light_memory::max_charge_ma ? i : light_memory::max_charge_ma;
      m_[c] += step_[c];
      channels[c]->set_memory_multiplier(m_[c]);
    }
    if (++counter_ < light_memory::block) return;
    counter_ = 0;
    for (std::size_t c = 0; c < 2; ++c) end_block(c, channels[c]->light_state());
  }

  // Both channels already hold the new record: take its fit and start neutral.
  template <class Channel>
  void cell_changed(Channel& left, Channel& right) noexcept {
    fit_ = memory_fit_for(left.cell());
    neutralise(left, right);
  }

  // Off: neutral, and the multipliers stay 1.0; on: starts from neutral.
  template <class Channel>
  void set_enabled(bool on, Channel& left, Channel& right) noexcept {
    enabled_ = on;
    neutralise(left, right);
  }

  [[nodiscard]] const std::optional<MemoryFit>& fit() const noexcept { return fit_; }
  [[nodiscard]] bool enabled() const noexcept { return enabled_; }
  [[nodiscard]] double h0() const noexcept { return h0_; }
  [[nodiscard]] double history(std::size_t c) const noexcept { return h_[c]; }
  [[nodiscard]] double multiplier(std::size_t c) const noexcept { return m_[c]; }
  [[nodiscard]] double step(std::size_t c) const noexcept { return step_[c]; }
  [[nodiscard]] double charge(std::size_t c) const noexcept { return charge_[c]; }
  [[nodiscard]] std::uint32_t counter() const noexcept { return counter_; }

 private:
  template <class Channel>
  void neutralise(Channel& left, Channel& right) noexcept {
    clear();
    left.set_memory_multiplier(1.0);
    right.set_memory_multiplier(1.0);
  }
  void clear() noexcept;
  void end_block(std::size_t c, double light_state) noexcept;

  std::optional<MemoryFit> fit_;
  double h0_;
  double dt_;
  std::array<double, 2> h_{};
  std::array<double, 2> m_{};
  std::array<double, 2> step_{};
  std::array<double, 2> charge_{};
  std::uint32_t counter_ = 0;
  bool enabled_ = true;
  std::uint64_t restarts_;  // of both channels, as of the last update (a mismatch at the first is harmless)
};

}  // namespace fusko::devices
