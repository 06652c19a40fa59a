// write-test-schedules OUT: writes the schedules of the riedke tests' fixed
// systems (support/fixed_systems.hpp) as constants for factor_solve_fixed.
#include <cstdio>

#include "limiter_engine/riedke.hpp"
#include "limiter_engine/support/fixed_systems.hpp"
#include "opto_schedules/schedule_writer.hpp"

int main(int argc, char** argv) {
  using namespace fusko::riedke;
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-test-schedules OUT\n");
    return 2;
  }
  const auto systems = test_support::fixed_systems();
  const bool written = schedule_writer::write_header(argv[1], "write-test-schedules", [&](std::FILE* out) {
    std::fprintf(out,
                 "#pragma once\n"
                 "// Schedules of the riedke tests' fixed systems, written at build time by\n"
                 "// write-test-schedules (tests/limiter_engine).\n"
                 "#include <array>\n\n"
                 "#include \"limiter_engine/riedke_fixed.hpp\"\n\n"
                 "namespace fusko::riedke::test_schedules {\n\n");
    for (const test_support::FixedSystem& s : systems) {
      const SparseLu lu = analyse(s.system.n, s.system.pattern, s.selection);
      schedule_writer::write_schedule(out, s.name, lu, test_support::stable_entries(s, lu));
    }
    std::fprintf(out, "inline constexpr std::array<FixedKernel, %zu> kernels{", systems.size());
    for (std::size_t k = 0; k < systems.size(); ++k) {
      std::fprintf(out, "%sfixed_kernel<%s>", k == 0 ? "" : ", ", systems[k].name);
    }
    std::fprintf(out, "};\n\n}  // namespace fusko::riedke::test_schedules\n");
  });
  return written ? 0 : 1;
}
