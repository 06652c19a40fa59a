// fusko-opto-schedules OUT: writes the riedke schedules the opto limiter with
// fixed dividers analyses at construction as a header of constants for
// factor_solve_fixed (the build runs it; the processor includes the header as
// processor/opto_schedules.hpp).
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "devices/limiter_config.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/photocell_records.hpp"

namespace {

using fusko::riedke::Index;
using fusko::riedke::SparseLu;

// Joins the values with ", " and leaves no trailing separator: 3, 0, 2 becomes "3, 0, 2". An empty
// span gives an empty string, which the caller's braces turn into {}.
std::string list(std::span<const Index> values) {
  std::string s;
  for (const Index v : values) s += (s.empty() ? "" : ", ") + std::to_string(v);
  return s;
}

// Flattens the per-step row and column lists of lu into plain arrays and prints them, with the
// other index lists, as one constant called name. The name goes into the C++ source as it is, so
// it must be a valid identifier and unique in the header.
void write(std::FILE* out, const char* name, const SparseLu& lu) {
  // Both begin arrays start with 0 and gain one running total per step, so they end with size() +
  // 1 entries and step i owns the range from begin[i] up to begin[i + 1]. Steps with 2, 0 and 3
  // rows give 0, 2, 2, 5.
  std::vector<Index> target_begin{0}, target_rows, upper_begin{0}, upper_columns;
  for (std::size_t i = 0; i < lu.size(); ++i) {
    const fusko::riedke::EliminationStep step = lu.step(i);
    target_rows.insert(target_rows.end(), step.rows.begin(), step.rows.end());
    upper_columns.insert(upper_columns.end(), step.columns.begin(), step.columns.end());
    target_begin.push_back(static_cast<Index>(target_rows.size()));
    upper_begin.push_back(static_cast<Index>(upper_columns.size()));
  }
  std::string scatter;
  for (const fusko::riedke::ScatterEntry& e : lu.scatter()) {
    scatter += (scatter.empty() ? "{" : ", {") + std::to_string(e.destination) + ", " + std::to_string(e.source) + "}";
  }
  // The initialiser is positional, so the order of the printed values must stay in step with the
  // members of FixedSchedule, and the five sizes with its template parameters. printf does not
  // treat braces specially, so "{{%s}}" really prints two pairs.
  std::fprintf(out,
               "inline constexpr riedke::FixedSchedule<%zu, %zu, %zu, %zu, %zu> %s{\n"
               "    %zu,\n    {%s},\n    {{%s}},\n    {%s},\n    {%s},\n    {%s},\n    {%s},\n    {%s}};\n\n",
               lu.size(), lu.scatter().size(), lu.fill().size(), target_rows.size(), upper_columns.size(), name,
               lu.pattern_order(), list(lu.order()).c_str(), scatter.c_str(), list(lu.fill()).c_str(),
               list(target_begin).c_str(), list(target_rows).c_str(), list(upper_begin).c_str(),
               list(upper_columns).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fusko::devices;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fusko-opto-schedules OUT\n");
    return 2;
  }
  // The limiter is only constructed, never run on audio; its construction alone supplies the
  // schedules read below.
  const OptoLimiter limiter(48000.0, product_limiter_config(1.0, cell_records[0]));
  // The blocks as OptoLimiter makes them: the sweep's three, then its own two.
  const char* const block_names[] = {"audio", "sense", "driver", "reduced", "latch"};
  // Guards both the dereference of whole_lu and the shared index b into blocks and block_names
  // further down. Only the count is checked: the names are matched to the blocks by position.
  if (!limiter.whole_lu || limiter.blocks.size() != std::size(block_names)) {
    std::fprintf(stderr, "fusko-opto-schedules: the limiter has not the whole schedule and five blocks\n");
    return 1;
  }
  // Written beside and renamed, so that an interrupted run leaves no half header.
  const std::string path = argv[1];
  const std::string partial = path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "fusko-opto-schedules: cannot write %s\n", partial.c_str());
    return 1;
  }
  std::fprintf(out,
               "#pragma once\n"
               "// The riedke schedules of the opto limiter with fixed dividers, as its\n"
               "// construction analyses them. Written by fusko-opto-schedules\n"
               "// (tools/opto_schedules) at build time.\n"
               "#include <array>\n\n"
               "#include \"limiter_engine/riedke_fixed.hpp\"\n\n"
               "namespace fusko::processor::opto_schedules {\n\n");
  write(out, "whole", *limiter.whole_lu);
  for (std::size_t b = 0; b < limiter.blocks.size(); ++b) write(out, block_names[b], limiter.blocks[b].lu);
  // The 6 is the whole schedule plus the five block names, so it must change together with
  // block_names. Entry 0 is the whole schedule and entry b + 1 belongs to block b.
  std::fprintf(out, "inline constexpr std::array<riedke::FixedKernel, 6> kernels{\n    riedke::fixed_kernel<whole>");
  for (const char* name : block_names) std::fprintf(out, ", riedke::fixed_kernel<%s>", name);
  std::fprintf(out, "};\n\n}  // namespace fusko::processor::opto_schedules\n");
  // fclose flushes what is still buffered, so a write can fail as late as here. The rename then
  // does not run, and a header already at path stays as it was.
  if (std::fclose(out) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "fusko-opto-schedules: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
