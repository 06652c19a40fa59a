#include "processor/params.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "processor/choices.hpp"

namespace fusko::processor {

using framework::ChoiceItem;
using framework::ParamKind;
using framework::ParamSpec;

namespace {

constexpr double smoothing_ms = 30.0;

ParamSpec decibels(const char* id, const char* name, double min, double max, double def, bool smoothed = true) {
  ParamSpec s;
  s.id = id;
  s.name = name;
  s.min = min;
  s.max = max;
  s.default_value = def;
  s.step = 0.1;
  s.unit = " dB";
  s.decimals = 1;
  s.smoothing_ms = smoothed ? smoothing_ms : 0.0;
  return s;
}

template <std::size_t N>
ParamSpec choice(const char* id, const char* name, const std::array<Choice, N>& list, int def) {
  ParamSpec s;
  s.id = id;
  s.name = name;
  s.kind = ParamKind::choice;
  s.min = 0;
  s.max = N - 1;
  s.default_value = def;
  for (const auto& c : list) s.choices.push_back(ChoiceItem{std::string(c.id), std::string(c.display_name)});
  return s;
}

ParamSpec on_off(const char* id, const char* name, bool def) {
  ParamSpec s;
  s.id = id;
  s.name = name;
  s.kind = ParamKind::on_off;
  s.max = 1;
  s.default_value = def ? 1.0 : 0.0;
  return s;
}

ParamSpec mix_spec() {
  ParamSpec s;
  s.id = "mix";
  s.name = "MIX";
  s.min = 0.0;
  s.max = 1.0;
  s.default_value = 0.785;
  s.unit = " %";
  s.display = display_mix;
  s.parse = parse_mix;
  s.smoothing_ms = smoothing_ms;
  return s;
}

ParamSpec trim_spec() {
  ParamSpec s;
  s.id = "trim";
  s.name = "TRIM";
  s.min = 0.02;
  s.max = 0.6;
  s.default_value = 0.5;
  s.decimals = 2;
  return s;
}

ParamSpec os_spec() {
  ParamSpec s;
  s.id = "os";
  s.name = "Oversampling";
  s.kind = ParamKind::integer;
  s.min = 0;
  s.max = 2;
  s.default_value = 1;
  s.display = display_oversampling;
  s.parse = parse_oversampling;
  return s;
}

constexpr std::uint64_t pack(EditorSize s) noexcept {
  return (std::uint64_t{s.width & 0xFFFFFFu} << 40) | (std::uint64_t{s.height & 0xFFFFFFu} << 16) | (s.scale & 0xFFFFu);
}

}  // namespace

std::string display_mix(double value) {
  return framework::format_decimals(value * 100.0, 0) + " %";
}

std::optional<double> parse_mix(std::string_view text) {
  std::string_view t = framework::trim(text);
  if (!t.empty() && t.back() == '%') t.remove_suffix(1);
  const auto v = framework::parse_number(t);
  if (!v) return std::nullopt;
  return *v / 100.0;
}

std::string display_oversampling(double value) {
  if (value <= 0.0) return "OFF";
  if (value >= 2.0) return "4x";
  return "2x";
}

std::optional<double> parse_oversampling(std::string_view text) {
  std::string t(framework::trim(text));
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static constexpr const char* labels[] = {"off", "2x", "4x"};
  static constexpr const char* factors[] = {"1", "2", "4"};
  for (int i = 0; i < 3; ++i)
    if (t == labels[i]) return i;
  while (!t.empty() && t.back() == 'x') t.pop_back();
  for (int i = 0; i < 3; ++i)
    if (t == factors[i]) return i;
  return std::nullopt;
}

ProcessorParams::ProcessorParams()
    : input(set_.add(decibels("input", "INPUT", -24.0, 24.0, 6.0))),
      thresh(set_.add(decibels("thresh", "THRESHOLD", -36.0, -6.0, -21.2))),
      output(set_.add(decibels("output", "OUTPUT", -24.0, 12.0, 0.0))),
      mix(set_.add(mix_spec())),
      cell(set_.add(choice("cell", "Opto cell", opto_cell_choices, 0))),
      caps(set_.add(choice("caps", "Capsule", capsule_choices, 5))),
      feed(set_.add(choice("feed", "Feed", feed_choices, 4))),
      trim(set_.add(trim_spec())),
      micgain(set_.add(decibels("micgain", "MIC GAIN", 0.0, 40.0, 15.0))),
      ext(set_.add(on_off("ext", "External sidechain", false))),
      os(set_.add(os_spec())),
      lmem(set_.add(on_off("lmem", "Light memory", true))),
      power(set_.add(on_off("power", "POWER", true))),
      editor_size_(pack(EditorSize{})) {}

EditorSize ProcessorParams::editor_size() const noexcept {
  const std::uint64_t v = editor_size_.load(std::memory_order_relaxed);
  return EditorSize{static_cast<std::uint32_t>(v >> 40), static_cast<std::uint32_t>((v >> 16) & 0xFFFFFFu),
                    static_cast<std::uint32_t>(v & 0xFFFFu)};
}

void ProcessorParams::set_editor_size(EditorSize size) noexcept {
  editor_size_.store(pack(size), std::memory_order_relaxed);
}

}  // namespace fusko::processor
