#pragma once
// The plug-in's thirteen parameters, their ranges, text rules and smoothing,
// plus the persisted editor size.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/param_set.hpp"

namespace fusko::processor {

struct EditorSize {
  std::uint32_t width = 1304;  // points, at most 2^24 - 1
  std::uint32_t height = 398;
  // The scale entry last chosen in the editor's menu, in percent; 0 when none
  // was (a fresh instance, or a state saved before the entries existed).
  std::uint32_t scale = 0;  // at most 65535
};

class ProcessorParams {
public:
  ProcessorParams();

  framework::ParamSet& set() noexcept { return set_; }
  const framework::ParamSet& set() const noexcept { return set_; }

private:
  framework::ParamSet set_;  // first: the references below are added to it in table order

public:
  framework::Param& input;
  framework::Param& thresh;
  framework::Param& output;
  framework::Param& mix;
  framework::Param& cell;
  framework::Param& caps;
  framework::Param& feed;
  framework::Param& trim;
  framework::Param& micgain;
  framework::Param& ext;
  framework::Param& os;
  framework::Param& lmem;
  framework::Param& power;

  // Persisted editor field; written by the editor, saved with the state.
  // Read and written whole.
  EditorSize editor_size() const noexcept;
  void set_editor_size(EditorSize size) noexcept;

private:
  std::atomic<std::uint64_t> editor_size_;
};

// Text rules of the parameters that have their own.
std::string display_mix(double value);
std::optional<double> parse_mix(std::string_view text);
std::string display_oversampling(double value);
std::optional<double> parse_oversampling(std::string_view text);

}  // namespace fusko::processor
