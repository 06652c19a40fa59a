// Pattern analysis: pivot order, symbolic fill and the elimination schedule.
// Runs once per engine instance and block, so clarity wins over speed here.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "util/require.hpp"

namespace fusko::riedke {
namespace {

// Boolean m*m matrix, row-major.
class BoolMatrix {
 public:
  explicit BoolMatrix(std::size_t m) : m_(m), bits_(m * m, 0) {}
  [[nodiscard]] bool at(std::size_t r, std::size_t c) const { return bits_[r * m_ + c] != 0; }
  void set(std::size_t r, std::size_t c) { bits_[r * m_ + c] = 1; }

 private:
  std::size_t m_;
  std::vector<std::uint8_t> bits_;
};

// Minimum degree on the symmetrised pattern, degrees recounted from scratch
// on every pass; ties go to the candidate that comes first in the list.
// Eliminating a pick fills `filled` symbolically (unsymmetrically).
std::vector<Index> minimum_degree_order(BoolMatrix& filled, std::size_t m) {
  std::vector<Index> candidates(m);
  for (std::size_t k = 0; k < m; ++k) candidates[k] = static_cast<Index>(k);
  std::vector<Index> order;
  order.reserve(m);
  std::vector<Index> rows;
  std::vector<Index> columns;
  while (!candidates.empty()) {
    std::size_t pick = 0;
    std::size_t pick_degree = std::numeric_limits<std::size_t>::max();
    for (std::size_t p = 0; p < candidates.size(); ++p) {
      const Index v = candidates[p];
      std::size_t degree = 0;
      for (const Index u : candidates) {
        if (u != v && (filled.at(v, u) || filled.at(u, v))) ++degree;
      }
      if (degree < pick_degree) {  // strict: the earlier candidate keeps a tie
        pick = p;
        pick_degree = degree;
      }
    }
    const Index v = candidates[pick];
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));
    order.push_back(v);

    rows.clear();
    columns.clear();
    for (const Index u : candidates) {
      if (filled.at(u, v)) rows.push_back(u);
      if (filled.at(v, u)) columns.push_back(u);
    }
    for (const Index u : rows) {
      for (const Index w : columns) filled.set(u, w);
    }
  }
  return order;
}

}  // namespace

SparseLu analyse(std::size_t n, std::span<const std::uint8_t> pattern, std::span<const std::size_t> selection) {
  // Positions of the N*N Jacobian must fit an Index.
  FUSKO_REQUIRE(n <= 0xFFFFu, "riedke::analyse: pattern order N must be at most 65535");
  FUSKO_REQUIRE(pattern.size() == n * n, "riedke::analyse: pattern must hold N*N entries");
  std::vector<std::uint8_t> selected(n, 0);
  for (const std::size_t k : selection) {
    FUSKO_REQUIRE(k < n, "riedke::analyse: selection names an unknown outside the pattern");
    FUSKO_REQUIRE(selected[k] == 0, "riedke::analyse: selection names an unknown twice");
    selected[k] = 1;
  }

  const std::size_t m = selection.size();
  BoolMatrix input(m);  // the sub-pattern as given; decides what is scattered
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t c = 0; c < m; ++c) {
      if (pattern[selection[r] * n + selection[c]] != 0) input.set(r, c);
    }
  }
  BoolMatrix filled = input;  // grows by symbolic elimination
  for (std::size_t r = 0; r < m; ++r) filled.set(r, r);

  SparseLu lu;
  lu.size_ = m;
  lu.pattern_order_ = n;
  lu.order_ = minimum_degree_order(filled, m);
  const std::vector<Index>& order = lu.order_;

  lu.upper_begin_.assign(1, 0);
  lu.target_begin_.assign(1, 0);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 1; j < m; ++j) {
      if (filled.at(order[i], order[j])) lu.upper_columns_.push_back(static_cast<Index>(j));
    }
    lu.upper_begin_.push_back(static_cast<Index>(lu.upper_columns_.size()));
    for (std::size_t r = i + 1; r < m; ++r) {
      if (filled.at(order[r], order[i])) lu.target_rows_.push_back(static_cast<Index>(r));
    }
    lu.target_begin_.push_back(static_cast<Index>(lu.target_rows_.size()));
  }

  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t r = order[i];
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t c = order[j];
      const auto destination = static_cast<Index>(i * m + j);
      if (i == j || input.at(r, c)) {
        lu.scatter_.push_back({destination, static_cast<Index>(selection[r] * n + selection[c])});
      } else if (filled.at(r, c)) {
        lu.fill_.push_back(destination);
      }
    }
  }

  lu.values_.assign(m * m, 0.0);
  lu.inverse_pivots_.assign(m, 0.0);
  lu.memo_inputs_.assign(lu.scatter_.size(), 0.0);
  lu.memo_slots_.assign(lu.scatter_.size() + lu.fill_.size(), 0.0);
  return lu;
}

SparseLu analyse_whole(std::size_t n, std::span<const std::uint8_t> pattern) {
  std::vector<std::size_t> all(n);
  for (std::size_t k = 0; k < n; ++k) all[k] = k;
  return analyse(n, pattern, all);
}

}  // namespace fusko::riedke
