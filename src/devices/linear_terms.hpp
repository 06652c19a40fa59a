#pragma once
// LinearTerms: the opto limiter's resistors and trimmers reduced to what they
// contribute to every evaluation: a constant Jacobian copied in whole, the
// residual as constant terms (from known voltages) plus (row, column,
// conductance) triplets on the unknowns. Rebuilt in place, without
// allocating, when the known voltages it was built for change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/opto_netlist.hpp"
#include "limiter_engine/fixed_array.hpp"

namespace fusko::devices {

class LinearTerms {
 public:
  // The source values a build depends on.
  struct Sources {
    double threshold_voltage;
    double rail_voltage;
    double p1_position;
    double p2_position;
    bool operator==(const Sources&) const = default;
  };

  LinearTerms() = default;
  explicit LinearTerms(const opto::Netlist& net);

  // The constant Jacobian entries (only needed again when a trimmer moved).
  void build_matrix(const opto::Netlist& net) noexcept;
  // The constant residual terms for the known node voltages.
  void build_constants(const opto::Netlist& net, std::span<const double, opto::node_count> known,
                       const Sources& sources) noexcept;

  // f := the linear components' residual at x; jac := their Jacobian.
  void residual(std::span<const double> x, std::span<double> f) const noexcept;
  // The same for the given rows only; the other entries of f are left as they are.
  void residual_rows(std::span<const double> x, std::span<double> f, std::span<const std::size_t> rows) const noexcept;
  [[nodiscard]] std::span<const double> jacobian() const noexcept { return jacobian_; }
  [[nodiscard]] std::span<const double> constants() const noexcept {
    return std::span<const double>(constants_.data(), unknowns_);
  }
  [[nodiscard]] const Sources& built_for() const noexcept { return built_for_; }
  // Forgets the threshold it was built for, so that the next check rebuilds
  // the constant terms (the matrix stays).
  void invalidate() noexcept;
  [[nodiscard]] std::size_t builds() const noexcept { return builds_; }
  [[nodiscard]] std::size_t matrix_builds() const noexcept { return matrix_builds_; }

 private:
  [[nodiscard]] double row_residual(std::span<const double> x, std::size_t k) const noexcept;

  struct Triplet {
    std::uint8_t row;
    std::uint8_t column;
    double g;
  };
  static constexpr std::size_t max_triplets = 4 * opto::component_count;

  std::size_t unknowns_ = 0;
  limiter::FixedArray<double> jacobian_;
  std::array<Triplet, max_triplets> triplets_{};
  std::size_t triplet_count_ = 0;
  std::array<std::uint16_t, opto::max_unknowns + 1> row_start_{};  // triplets of row k: [row_start_[k], row_start_[k + 1])
  std::array<double, opto::max_unknowns> constants_{};
  Sources built_for_{};
  std::size_t builds_ = 0;
  std::size_t matrix_builds_ = 0;
};

// Adds the current G·(Va − Vb) of every resistor and trimmer to f (and its
// derivatives to jac when given, through `add`): the direct evaluation the
// cache stands in for.
template <class AddJacobian>
void stamp_resistors(const opto::Netlist& net, std::span<const double, opto::node_count> v, std::span<double> f,
                     AddJacobian&& add) noexcept {
  for (std::size_t c = 0; c < opto::component_count; ++c) {
    const opto::Kind kind = opto::components[c].kind;
    if (kind != opto::Kind::resistor && kind != opto::Kind::potentiometer) continue;
    const std::array<std::uint8_t, 4>& nodes = opto::components[c].nodes;
    const std::int8_t ra = net.rows[c][0];
    const std::int8_t rb = net.rows[c][1];
    const double g = 1.0 / net.resistance[c];
    const double i = g * (v[nodes[0]] - v[nodes[1]]);
    if (ra != opto::none) {
      f[static_cast<std::size_t>(ra)] += i;
      add(ra, ra, g);
      if (rb != opto::none) add(ra, rb, -g);
    }
    if (rb != opto::none) {
      f[static_cast<std::size_t>(rb)] -= i;
      add(rb, rb, g);
      if (ra != opto::none) add(rb, ra, -g);
    }
  }
}

}  // namespace fusko::devices
