#pragma once
// The systems whose schedules the riedke tests compile in: the build writes
// them as constants (write_test_schedules.cpp, header
// limiter_engine/test_schedules.hpp, kernels in this list's order), and the
// tests analyse the same systems and check that they match.
#include <cstddef>
#include <random>
#include <string_view>
#include <vector>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/support/systems.hpp"

namespace fusko::riedke::test_support {

struct FixedSystem {
  const char* name;  // also the name of its constants
  System system;
  std::vector<std::size_t> selection;
};

inline std::vector<FixedSystem> fixed_systems() {
  std::mt19937_64 rng(20240502);
  const System limiter_like = limiter_like_system(rng, 20, 32, 6);
  const System missing_diagonals = random_dominant_system(rng, 12, 0.2, 0.5, 0.3);
  System single;
  single.n = 1;
  single.pattern = {1};
  single.jacobian = {1.0};
  return {
      // Limiter density with fill-in, as the whole-system schedule.
      {"limiter_like", limiter_like, all_unknowns(limiter_like.n)},
      // A block of it, numbered out of order, as the block schedules are.
      {"limiter_like_block", limiter_like, {3, 17, 8, 0, 11, 5, 14}},
      // Diagonals missing from the input pattern, one-way entries.
      {"missing_diagonals", missing_diagonals, all_unknowns(missing_diagonals.n)},
      {"single", single, {0}},
      {"empty", System{}, {}},
  };
}

// The scatter entries the compiled kernels of a system take as stable (see
// FixedSchedule::stable): two in three, mixed across rows and columns, except
// in "missing_diagonals", which has none, so that both kinds of kernel are
// tested.
inline std::vector<bool> stable_entries(const FixedSystem& s, const SparseLu& lu) {
  std::vector<bool> stable(lu.scatter().size(), false);
  if (std::string_view(s.name) == "missing_diagonals") return stable;
  for (std::size_t e = 0; e < stable.size(); ++e) stable[e] = e % 3 != 1;
  return stable;
}

}  // namespace fusko::riedke::test_support
