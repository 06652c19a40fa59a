#include "devices/driver_tables.hpp"

#include <algorithm>
#include <cmath>

#include "devices/photocell.hpp"

namespace fusko::devices {

void DriverTables::set_current(std::size_t k, double ma, bool converged) noexcept {
  current_[k] = ma;
  converged_[k] = converged;
  // Non-decreasing; a NaN predecessor is passed over, a NaN entry stays.
  if (k > 0 && current_[k - 1] > current_[k]) current_[k] = current_[k - 1];
}

bool DriverTables::finish(const CellRecord& cell) noexcept {
  bool ok = true;
  for (std::size_t k = 0; k < points; ++k) ok = ok && converged_[k] && std::isfinite(current_[k]);
  valid_ = ok && current_[points - 1] > 100.0 * std::max(current_[0], 1e-9);
  if (valid_) compute_light(cell);
  return valid_;
}

void DriverTables::compute_light(const CellRecord& cell) noexcept {
  const CellConstants constants = cell_constants(cell);
  for (std::size_t k = 0; k < points; ++k) {
    light_[k] = light_drive(brightening(current_[k], cell, constants).g, cell, constants).l;
    if (k > 0 && light_[k - 1] > light_[k]) light_[k] = light_[k - 1];
  }
  light_cell_ = cell;
  ++light_builds_;
}

double DriverTables::lookup(const std::array<double, points>& table, double s) noexcept {
  if (s <= lowest) return table[0];
  if (s >= highest) return table[points - 1];
  const double t = 256.0 * std::min(std::max((s - lowest) / width, 0.0), 1.0);
  const std::size_t k = std::min(static_cast<std::size_t>(t), std::size_t{255});
  return table[k] + (table[k + 1] - table[k]) * (t - static_cast<double>(k));
}

double DriverTables::overdrive_for_light(double l) const noexcept {
  std::size_t lo = 0;
  std::size_t hi = points - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (light_[mid] <= l) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const std::size_t k = std::min(lo, std::size_t{255});
  const double below = light_[k];
  const double above = light_[k + 1];
  const double f = above == below ? 0.5 : std::min(std::max((l - below) / (above - below), 0.0), 1.0);
  return (static_cast<double>(k) + f) * width * (1.0 / 256.0) + lowest;
}

}  // namespace fusko::devices
