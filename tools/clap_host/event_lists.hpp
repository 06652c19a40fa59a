#pragma once
// The event lists a host hands to process() and params->flush(): parameter
// values in time order going in, whatever the plug-in reports coming out.
// Both hold preallocated storage, so filling them never allocates.
#include <clap/events.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fusko::clap_host {

class InputEvents {
public:
  explicit InputEvents(std::size_t capacity);
  InputEvents(const InputEvents&) = delete;
  InputEvents& operator=(const InputEvents&) = delete;

  // Keeps the list ordered by time (ties in insertion order); false when full.
  bool add_param_value(clap_id param_id, double value, std::uint32_t time) noexcept;
  void clear() noexcept { events_.clear(); }
  std::size_t size() const noexcept { return events_.size(); }

  const clap_input_events_t* clap() const noexcept { return &list_; }

private:
  std::vector<clap_event_param_value_t> events_;
  std::size_t capacity_;
  clap_input_events_t list_{};
};

struct ParamValueReport {
  clap_id param_id;
  double value;
};

class OutputEvents {
public:
  explicit OutputEvents(std::size_t capacity);
  OutputEvents(const OutputEvents&) = delete;
  OutputEvents& operator=(const OutputEvents&) = delete;

  void clear() noexcept;
  const std::vector<ParamValueReport>& values() const noexcept { return values_; }
  std::uint32_t gesture_begins() const noexcept { return gesture_begins_; }
  std::uint32_t gesture_ends() const noexcept { return gesture_ends_; }
  std::uint32_t other_events() const noexcept { return other_; }
  std::uint32_t refused() const noexcept { return refused_; }  // pushed while full

  const clap_output_events_t* clap() const noexcept { return &list_; }

private:
  bool push(const clap_event_header_t* e) noexcept;

  std::vector<ParamValueReport> values_;
  std::size_t capacity_;
  std::uint32_t gesture_begins_ = 0;
  std::uint32_t gesture_ends_ = 0;
  std::uint32_t other_ = 0;
  std::uint32_t refused_ = 0;
  clap_output_events_t list_{};
};

}  // namespace fusko::clap_host
