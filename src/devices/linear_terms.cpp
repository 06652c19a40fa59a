#include "devices/linear_terms.hpp"

#include <limits>

#include "util/require.hpp"

namespace fusko::devices {

LinearTerms::LinearTerms(const opto::Netlist& net)
    : unknowns_(net.unknowns), jacobian_(net.unknowns * net.unknowns) {
  FUSKO_REQUIRE(net.unknowns <= opto::max_unknowns, "LinearTerms: more unknowns than the netlist can have");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  built_for_ = Sources{nan, nan, nan, nan};
}

void LinearTerms::build_matrix(const opto::Netlist& net) noexcept {
  jacobian_.fill(0.0);
  triplet_count_ = 0;
  std::array<double, opto::node_count> zero{};
  std::array<double, opto::max_unknowns> unused{};
  stamp_resistors(net, zero, std::span<double>(unused.data(), unknowns_), [&](std::int8_t r, std::int8_t c, double g) {
    const auto row = static_cast<std::size_t>(r);
    const auto column = static_cast<std::size_t>(c);
    jacobian_[row * unknowns_ + column] += g;
    triplets_[triplet_count_++] = Triplet{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column), g};
  });
  // Grouped by row, in stamping order within a row (a stable counting sort on
  // fixed storage): each row then sums in a register, with the same additions
  // in the same order as the stamps make them.
  row_start_.fill(0);
  for (std::size_t t = 0; t < triplet_count_; ++t) ++row_start_[triplets_[t].row + 1u];
  for (std::size_t k = 0; k < unknowns_; ++k) row_start_[k + 1] += row_start_[k];
  std::array<std::uint16_t, opto::max_unknowns + 1> next = row_start_;
  std::array<Triplet, max_triplets> stamped = triplets_;
  for (std::size_t t = 0; t < triplet_count_; ++t) triplets_[next[stamped[t].row]++] = stamped[t];
  ++matrix_builds_;
}

void LinearTerms::build_constants(const opto::Netlist& net, std::span<const double, opto::node_count> known,
                                  const Sources& sources) noexcept {
  // The residual with every unknown at 0 is what the known voltages alone drive.
  std::array<double, opto::node_count> v{};
  for (std::size_t n = 0; n < opto::node_count; ++n) v[n] = net.known(n) ? known[n] : 0.0;
  constants_.fill(0.0);
  stamp_resistors(net, v, std::span<double>(constants_.data(), unknowns_), [](std::int8_t, std::int8_t, double) {});
  built_for_ = sources;
  ++builds_;
}

bool LinearTerms::laid_out_as(const LinearLayout& layout) const noexcept {
  if (layout.count != triplet_count_) return false;
  for (std::size_t k = 0; k <= unknowns_; ++k) {
    if (layout.row_start[k] != row_start_[k]) return false;
  }
  for (std::size_t t = 0; t < triplet_count_; ++t) {
    if (layout.column[t] != triplets_[t].column) return false;
  }
  return true;
}

void LinearTerms::invalidate() noexcept { built_for_.threshold_voltage = std::numeric_limits<double>::quiet_NaN(); }

}  // namespace fusko::devices
