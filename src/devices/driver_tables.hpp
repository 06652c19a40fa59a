#pragma once
// DriverTables: the limiter driver's static transfer, for the fast solver.
// The driver (comparators, transistors, LEDs) has no slow dynamics of its
// own, so for an overdrive s of the active comparator, over −2.4 … +0.6 mV in
// 257 points, one table holds the photocell LED current it settles to and
// another the light drive that current gives the cell. Both never decrease.
// The current table is filled once by the limiter's construction; the light
// table follows the cell record.
#include <array>
#include <cstddef>
#include <span>

#include "devices/photocell_records.hpp"

namespace fusko::devices {

class DriverTables {
 public:
  static constexpr std::size_t points = 257;
  static constexpr double lowest = -0.0024;  // V: the driver is off
  static constexpr double highest = 0.0006;  // V: fully on
  // The range as the table's points are spaced: 0.0006 + 0.0024 in double
  // precision (0.0029999999999999996).
  static constexpr double width = 0.0006 + 0.0024;

  // The overdrive of point k.
  static constexpr double overdrive(std::size_t k) noexcept {
    return lowest + static_cast<double>(k) * width * (1.0 / 256.0);
  }

  // ---- filling (construction) ----
  // LED current (mA) at point k, in ascending order, and whether its solve
  // converged. Each entry is raised to its predecessor's when below it.
  void set_current(std::size_t k, double ma, bool converged) noexcept;
  // After the last point: the tables are usable when every solve converged,
  // every current is finite and the top one exceeds 100 × max(bottom, 1e-9 mA).
  // Then the light table is computed for the cell.
  bool finish(const CellRecord& cell) noexcept;
  // Light drive of every point for this cell, non-decreasing.
  void compute_light(const CellRecord& cell) noexcept;

  // ---- use ----
  [[nodiscard]] bool valid() const noexcept { return valid_; }
  [[nodiscard]] bool light_is_for(const CellRecord& cell) const noexcept { return light_cell_ == cell; }
  [[nodiscard]] const CellRecord& light_cell() const noexcept { return light_cell_; }
  [[nodiscard]] std::size_t light_builds() const noexcept { return light_builds_; }
  [[nodiscard]] std::span<const double, points> current() const noexcept { return current_; }
  [[nodiscard]] std::span<const double, points> light() const noexcept { return light_; }

  // Linear interpolation at overdrive s, clamped to the range; the range's
  // ends give their entries exactly.
  [[nodiscard]] double current_at(double s) const noexcept { return lookup(current_, s); }
  [[nodiscard]] double light_at(double s) const noexcept { return lookup(light_, s); }
  // The overdrive whose light drive is l: bisection for T[k] <= l < T[k+1],
  // k kept in 0 … 255 and the fraction in [0, 1]; 0.5 between equal entries.
  [[nodiscard]] double overdrive_for_light(double l) const noexcept;

 private:
  static double lookup(const std::array<double, points>& table, double s) noexcept;

  std::array<double, points> current_{};
  std::array<double, points> light_{};
  std::array<bool, points> converged_{};
  CellRecord light_cell_{};
  std::size_t light_builds_ = 0;
  bool valid_ = false;
};

}  // namespace fusko::devices
