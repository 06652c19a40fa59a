#pragma once
// Writes riedke schedules as C++ constants for factor_solve_fixed
// (riedke_fixed.hpp): the limiter's, by fusko-opto-schedules, and the test
// systems', by the riedke tests' own generator.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "limiter_engine/riedke.hpp"

namespace fusko::riedke::schedule_writer {

inline std::string list(std::span<const Index> values) {
  std::string s;
  for (const Index v : values) s += (s.empty() ? "" : ", ") + std::to_string(v);
  return s;
}

// `inline constexpr riedke::FixedSchedule<...> name{...};` for lu; stable[e]
// marks scatter entry e stable (none when empty).
inline void write_schedule(std::FILE* out, const char* name, const SparseLu& lu, const std::vector<bool>& stable = {}) {
  std::vector<Index> target_begin{0}, target_rows, upper_begin{0}, upper_columns;
  for (std::size_t i = 0; i < lu.size(); ++i) {
    const EliminationStep step = lu.step(i);
    target_rows.insert(target_rows.end(), step.rows.begin(), step.rows.end());
    upper_columns.insert(upper_columns.end(), step.columns.begin(), step.columns.end());
    target_begin.push_back(static_cast<Index>(target_rows.size()));
    upper_begin.push_back(static_cast<Index>(upper_columns.size()));
  }
  std::string scatter;
  for (const ScatterEntry& e : lu.scatter()) {
    scatter += (scatter.empty() ? "{" : ", {") + std::to_string(e.destination) + ", " + std::to_string(e.source) + "}";
  }
  std::string flags;
  for (std::size_t e = 0; e < stable.size(); ++e) flags += std::string(e == 0 ? "" : ", ") + (stable[e] ? "true" : "false");
  std::fprintf(out,
               "inline constexpr riedke::FixedSchedule<%zu, %zu, %zu, %zu, %zu> %s{\n"
               "    %zu,\n    {%s},\n    {{%s}},\n    {%s},\n    {%s},\n    {%s},\n    {%s},\n    {%s},\n"
               "    {%s}};\n\n",
               lu.size(), lu.scatter().size(), lu.fill().size(), target_rows.size(), upper_columns.size(), name,
               lu.pattern_order(), list(lu.order()).c_str(), scatter.c_str(), list(lu.fill()).c_str(),
               list(target_begin).c_str(), list(target_rows).c_str(), list(upper_begin).c_str(),
               list(upper_columns).c_str(), flags.c_str());
}

// Writes a header at path through `body` (given the open file), beside it
// first and then renamed, so that an interrupted run leaves no half header.
// False, with a message on stderr, when it cannot be written.
template <class Body>
bool write_header(const std::string& path, const char* program, Body&& body) {
  const std::string partial = path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, partial.c_str());
    return false;
  }
  body(out);
  if (std::fclose(out) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
    return false;
  }
  return true;
}

}  // namespace fusko::riedke::schedule_writer
