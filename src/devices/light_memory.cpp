#include "devices/light_memory.hpp"

#include <algorithm>
#include <cmath>

namespace fusko::devices {

namespace light_memory {

double equilibrium(double current_ma) noexcept {
  const double i = std::clamp(current_ma, 0.0, max_charge_ma);
  return (i / fill_ma_s) / (i / fill_ma_s + 1.0 / drain_s);
}

double after_block(double level, double charge, double dt) noexcept {
  const double next = level + dt * ((1.0 - level) * charge / fill_ma_s - static_cast<double>(block) * level / drain_s);
  return std::min(std::max(next, 0.0), 1.0);
}

double target(const MemoryFit& fit, double h0, double level, double x) noexcept {
  const double w = std::min(std::max(-std::log(std::max(x, 1e-12)), fit[3]), fit[4]);
  return std::exp((fit[0] + (fit[1] + fit[2] * w) * w) * (h0 - level));
}

}  // namespace light_memory

void LightMemory::clear() noexcept {
  h_ = {h0_, h0_};
  m_ = {1.0, 1.0};
  step_ = {};
  charge_ = {};
  counter_ = 0;
}

void LightMemory::end_block(std::size_t c, double light_state) noexcept {
  h_[c] = light_memory::after_block(h_[c], charge_[c], dt_);
  charge_[c] = 0.0;
  // Reached over the next 32 samples.
  step_[c] = (light_memory::target(*fit_, h0_, h_[c], light_state) - m_[c]) / static_cast<double>(light_memory::block);
}

}  // namespace fusko::devices
