// fusko-opto-schedules OUT: writes the riedke schedules the opto limiter with
// fixed dividers analyses at construction as a header of constants for
// factor_solve_fixed (the build runs it; the processor includes the header as
// processor/opto_schedules.hpp).
#include <cstdio>
#include <iterator>
#include <string>

#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"
#include "opto_schedules/schedule_writer.hpp"

int main(int argc, char** argv) {
  using namespace fusko::devices;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fusko-opto-schedules OUT\n");
    return 2;
  }
  const OptoLimiter limiter(48000.0, product_limiter_config(1.0, cell_records[0]));
  // The blocks as OptoLimiter makes them: the sweep's three, then its own two.
  const char* const block_names[] = {"audio", "sense", "driver", "reduced", "latch"};
  if (!limiter.whole_lu || limiter.blocks.size() != std::size(block_names)) {
    std::fprintf(stderr, "fusko-opto-schedules: the limiter has not the whole schedule and five blocks\n");
    return 1;
  }
  using fusko::riedke::schedule_writer::write_header;
  using fusko::riedke::schedule_writer::write_schedule;
  const bool written = write_header(argv[1], "fusko-opto-schedules", [&](std::FILE* out) {
    std::fprintf(out,
                 "#pragma once\n"
                 "// The riedke schedules of the opto limiter with fixed dividers, as its\n"
                 "// construction analyses them. Written by fusko-opto-schedules\n"
                 "// (tools/opto_schedules) at build time.\n"
                 "#include <array>\n\n"
                 "#include \"limiter_engine/riedke_fixed.hpp\"\n\n"
                 "namespace fusko::processor::opto_schedules {\n\n");
    write_schedule(out, "whole", *limiter.whole_lu);
    for (std::size_t b = 0; b < limiter.blocks.size(); ++b) write_schedule(out, block_names[b], limiter.blocks[b].lu);
    std::fprintf(out, "inline constexpr std::array<riedke::FixedKernel, 6> kernels{\n    riedke::fixed_kernel<whole>");
    for (const char* name : block_names) std::fprintf(out, ", riedke::fixed_kernel<%s>", name);
    std::fprintf(out, "};\n\n}  // namespace fusko::processor::opto_schedules\n");
  });
  if (!written) return 1;
  return 0;
}
