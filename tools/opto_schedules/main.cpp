// fusko-opto-schedules OUT: writes the riedke schedules the opto limiter with
// fixed dividers analyses at construction as a header of constants for
// factor_solve_fixed (the build runs it; the processor includes the header as
// processor/opto_schedules.hpp).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"
#include "opto_schedules/drive_signals.hpp"
#include "opto_schedules/input_changes.hpp"
#include "opto_schedules/schedule_writer.hpp"

namespace {

// Jacobian positions that keep their bits from one evaluation to the next
// (the linear components' and, at a fixed step, the companion models'): a
// channel driven into limiting and out again by a tone burst, and the
// positions that change between no more than one sample in a hundred (a
// halved step changes the companion models' now and then). Only a hint for
// the kernels' memo, which compares the entries every time.
std::vector<bool> positions_that_keep_their_bits() {
  using namespace fusko::devices;
  OptoLimiter channel(48000.0, product_limiter_config(threshold_voltage_for(-30.0), cell_records[0]));
  std::vector<double> previous(channel.jac.begin(), channel.jac.end());
  std::vector<int> changes(previous.size(), 0);
  constexpr int samples = 24000;
  for (int k = 0; k < samples; ++k) {
    const double level = k < samples / 2 ? 2.0 : 0.02;
    (void)channel.process_sample(level * std::sin(2.0 * std::numbers::pi * 1000.0 * k / 48000.0));
    for (std::size_t p = 0; p < previous.size(); ++p) {
      if (std::bit_cast<std::uint64_t>(channel.jac[p]) != std::bit_cast<std::uint64_t>(previous[p])) ++changes[p];
      previous[p] = channel.jac[p];
    }
  }
  std::vector<bool> kept;
  for (const int c : changes) kept.push_back(c <= samples / 100);
  return kept;
}

// Per schedule, the entries that voice-like phrases change in more than half
// of its calls, at the plug-in's lowest, default and highest THRESHOLD, at 48
// and 192 kHz. A steady tone holds some of the driver's devices where their
// derivatives stay put, which speech does not: marked stable, such an entry
// makes the memo miss on most calls, and a miss costs more than what the
// entry saves on a hit. Entries that change less often stay marked.
fusko::opto_schedules::InputChanges entries_changed_by_voice(const fusko::devices::OptoLimiter& layout) {
  using namespace fusko::devices;
  fusko::opto_schedules::InputChanges changes(layout);
  for (const double rate : {48000.0, 192000.0}) {
    const std::vector<double> voice = fusko::opto_schedules::voice_like(rate, 3.0);
    for (const double threshold_db : {-36.0, -21.2, -6.0}) {
      OptoLimiter channel(rate, product_limiter_config(threshold_voltage_for(threshold_db), cell_records[0]));
      changes.drive(channel, voice);
    }
  }
  return changes;
}

}  // namespace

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
  const std::vector<bool> state_free = positions_that_keep_their_bits();
  const fusko::opto_schedules::InputChanges voice = entries_changed_by_voice(limiter);
  const auto stable = [&](const fusko::riedke::SparseLu& lu, std::size_t schedule) {
    const std::vector<bool>& often = voice.changes_often(schedule);
    std::vector<bool> flags;
    for (std::size_t e = 0; e < lu.scatter().size(); ++e) {
      flags.push_back(state_free[lu.scatter()[e].source] && !often[e]);
    }
    return flags;
  };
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
    write_schedule(out, "whole", *limiter.whole_lu, stable(*limiter.whole_lu, 0));
    for (std::size_t b = 0; b < limiter.blocks.size(); ++b) {
      write_schedule(out, block_names[b], limiter.blocks[b].lu, stable(limiter.blocks[b].lu, 1 + b));
    }
    std::fprintf(out, "inline constexpr std::array<riedke::FixedKernel, 6> kernels{\n    riedke::fixed_kernel<whole>");
    for (const char* name : block_names) std::fprintf(out, ", riedke::fixed_kernel<%s>", name);
    std::fprintf(out, "};\n\n}  // namespace fusko::processor::opto_schedules\n");
  });
  if (!written) return 1;
  return 0;
}
