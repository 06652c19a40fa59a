#pragma once
// A plug-in parameter: identity, range, text conversion and the current plain
// value. The value is an atomic shared by the host, the editor and the audio
// thread; the smoother beside it belongs to the audio thread alone.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/smoother.hpp"

namespace fusko::framework {

enum class ParamKind : std::uint8_t { float_linear, integer, on_off, choice };

struct ChoiceItem {
  std::string id;            // stored in state and presets
  std::string display_name;  // shown to the user
};

// Text conversion hooks; a null hook selects the framework's default rule.
using DisplayFn = std::string (*)(double value);
using ParseFn = std::optional<double> (*)(std::string_view text);

struct ParamSpec {
  std::string id;
  std::string name;
  ParamKind kind = ParamKind::float_linear;
  double min = 0.0;
  double max = 1.0;
  double default_value = 0.0;
  double step = 0.0;             // 0 = continuous
  std::string unit;              // appended by the default display
  int decimals = 1;              // default display precision for floats
  DisplayFn display = nullptr;   // replaces number + unit when set
  ParseFn parse = nullptr;
  std::vector<ChoiceItem> choices;  // choice parameters only
  double smoothing_ms = 0.0;        // 0 = not smoothed
};

// Stable 31-bit host id from the string id (FNV-1a); 31 bits because some
// VST3 hosts treat ids with the top bit set as reserved.
std::uint32_t numeric_id_for(std::string_view id) noexcept;

class Param {
public:
  explicit Param(ParamSpec definition);

  const ParamSpec& definition() const noexcept { return spec_; }
  const std::string& id() const noexcept { return spec_.id; }
  std::uint32_t numeric_id() const noexcept { return numeric_id_; }
  ParamKind kind() const noexcept { return spec_.kind; }

  // Plain (not normalised) value, stored as f32 so that a saved value
  // round-trips bit-exactly.
  float value() const noexcept { return value_.load(std::memory_order_relaxed); }
  // Clamps to the range and snaps stepped kinds to whole indices.
  void set_value(double plain) noexcept;
  double clamp(double plain) const noexcept;

  double normalised() const noexcept;
  double from_normalised(double n) const noexcept;

  // Integer-like reads for the stepped kinds.
  int index() const noexcept;
  bool on() const noexcept { return value() >= 0.5f; }

  std::string to_text(double plain) const;
  // Parsed and clamped plain value; nullopt when the text is rejected.
  std::optional<double> from_text(std::string_view text) const;

  // Choice helpers (state and presets refer to choices by identifier).
  std::optional<int> choice_index(std::string_view choice_id) const noexcept;
  const std::string& choice_id(int index) const;  // out-of-range index → 0

  // Audio thread only.
  LinearSmoother& smoother() noexcept { return smoother_; }

private:
  ParamSpec spec_;
  std::uint32_t numeric_id_;
  std::atomic<float> value_;
  LinearSmoother smoother_;
};

// Default text rules, also usable by custom hooks.
std::string format_decimals(double value, int decimals);
std::optional<double> parse_number(std::string_view text);
std::string_view trim(std::string_view text) noexcept;

}  // namespace fusko::framework
