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
#include <utility>

#include "devices/opto_netlist.hpp"
#include "limiter_engine/fixed_array.hpp"

namespace fusko::devices {

// Where the triplets of each row stand and which unknowns they read, in the
// order build_matrix keeps them: fixed by the numbering alone, so that a
// residual can be compiled for it.
struct LinearLayout {
  static constexpr std::size_t max_triplets = 4 * opto::component_count;
  std::array<std::uint16_t, opto::max_unknowns + 1> row_start{};
  std::array<std::uint8_t, max_triplets> column{};
  std::size_t count = 0;
};

// Resistors and trimmers in list order, each stamping its rows a then b
// (diagonal first), then grouped by row with that order kept.
constexpr LinearLayout linear_layout(const opto::Topology& t) noexcept {
  std::array<std::array<std::int8_t, 2>, LinearLayout::max_triplets> stamped{};
  std::size_t count = 0;
  for (std::size_t c = 0; c < opto::component_count; ++c) {
    const opto::Kind kind = opto::components[c].kind;
    if (kind != opto::Kind::resistor && kind != opto::Kind::potentiometer) continue;
    const std::int8_t ra = t.rows[c][0];
    const std::int8_t rb = t.rows[c][1];
    if (ra != opto::none) {
      stamped[count++] = {ra, ra};
      if (rb != opto::none) stamped[count++] = {ra, rb};
    }
    if (rb != opto::none) {
      stamped[count++] = {rb, rb};
      if (ra != opto::none) stamped[count++] = {rb, ra};
    }
  }
  LinearLayout layout;
  layout.count = count;
  std::size_t next = 0;
  for (std::size_t k = 0; k < t.unknowns; ++k) {
    layout.row_start[k] = static_cast<std::uint16_t>(next);
    for (std::size_t i = 0; i < count; ++i) {
      if (static_cast<std::size_t>(stamped[i][0]) == k) layout.column[next++] = static_cast<std::uint8_t>(stamped[i][1]);
    }
  }
  layout.row_start[t.unknowns] = static_cast<std::uint16_t>(next);
  return layout;
}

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

  // f := the linear components' residual at x, for T's numbering (the
  // triplets' places and columns are then constants); jac := their Jacobian.
  // Valid when laid_out_as(linear_layout(T)).
  template <const opto::Topology& T>
  void residual(std::span<const double> x, std::span<double> f) const noexcept;
  // The same for the rows of T's compiled set S (opto::compiled_sets_of<T>) only;
  // the other entries of f are left as they are.
  template <const opto::Topology& T, std::size_t S>
  void residual_rows(std::span<const double> x, std::span<double> f) const noexcept;
  [[nodiscard]] bool laid_out_as(const LinearLayout& layout) const noexcept;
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
  template <const opto::Topology& T, std::size_t K>
  [[nodiscard, gnu::always_inline]] inline double row_residual(std::span<const double> x) const noexcept;

  struct Triplet {
    std::uint8_t row;
    std::uint8_t column;
    double g;
  };
  static constexpr std::size_t max_triplets = LinearLayout::max_triplets;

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

template <const opto::Topology& T>
void LinearTerms::residual(std::span<const double> x, std::span<double> f) const noexcept {
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((f[K] = row_residual<T, K>(x)), ...);
  }(std::make_index_sequence<T.unknowns>{});
}

template <const opto::Topology& T, std::size_t S>
void LinearTerms::residual_rows(std::span<const double> x, std::span<double> f) const noexcept {
  static constexpr const opto::SolveSet& rows = opto::compiled_sets_of<T>[S];
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((f[rows.unknowns[I]] = row_residual<T, rows.unknowns[I]>(x)), ...);
  }(std::make_index_sequence<rows.size>{});
}

template <const opto::Topology& T, std::size_t K>
double LinearTerms::row_residual(std::span<const double> x) const noexcept {
  static constexpr LinearLayout layout = linear_layout(T);
  static constexpr std::size_t first = layout.row_start[K];
  double sum = constants_[K];
  // Left to right, in stamping order, as the stamps themselves would add them.
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    ((sum += triplets_[first + J].g * x[layout.column[first + J]]), ...);
  }(std::make_index_sequence<layout.row_start[K + 1] - first>{});
  return sum;
}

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
