#include "clap_host/event_lists.hpp"

#include <algorithm>

namespace fusko::clap_host {

InputEvents::InputEvents(std::size_t capacity) : capacity_(capacity) {
  events_.reserve(capacity);
  list_.ctx = this;
  list_.size = [](const clap_input_events_t* l) -> std::uint32_t {
    return static_cast<std::uint32_t>(static_cast<const InputEvents*>(l->ctx)->events_.size());
  };
  list_.get = [](const clap_input_events_t* l, std::uint32_t index) -> const clap_event_header_t* {
    const auto& events = static_cast<const InputEvents*>(l->ctx)->events_;
    return index < events.size() ? &events[index].header : nullptr;
  };
}

bool InputEvents::add_param_value(clap_id param_id, double value, std::uint32_t time) noexcept {
  if (events_.size() >= capacity_) return false;
  clap_event_param_value_t ev{};
  ev.header.size = sizeof ev;
  ev.header.time = time;
  ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  ev.header.type = CLAP_EVENT_PARAM_VALUE;
  ev.header.flags = 0;
  ev.param_id = param_id;
  ev.cookie = nullptr;
  ev.note_id = -1;
  ev.port_index = -1;
  ev.channel = -1;
  ev.key = -1;
  ev.value = value;
  const auto at = std::upper_bound(events_.begin(), events_.end(), time,
                                   [](std::uint32_t t, const clap_event_param_value_t& e) { return t < e.header.time; });
  events_.insert(at, ev);
  return true;
}

OutputEvents::OutputEvents(std::size_t capacity) : capacity_(capacity) {
  values_.reserve(capacity);
  list_.ctx = this;
  list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* e) {
    return static_cast<OutputEvents*>(l->ctx)->push(e);
  };
}

void OutputEvents::clear() noexcept {
  values_.clear();
  gesture_begins_ = gesture_ends_ = other_ = refused_ = 0;
}

bool OutputEvents::push(const clap_event_header_t* e) noexcept {
  if (e == nullptr) return false;
  if (e->space_id != CLAP_CORE_EVENT_SPACE_ID) {
    ++other_;
    return true;
  }
  switch (e->type) {
    case CLAP_EVENT_PARAM_VALUE: {
      if (values_.size() >= capacity_ || e->size < sizeof(clap_event_param_value_t)) {
        ++refused_;
        return false;
      }
      const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
      values_.push_back({v->param_id, v->value});
      return true;
    }
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
      ++gesture_begins_;
      return true;
    case CLAP_EVENT_PARAM_GESTURE_END:
      ++gesture_ends_;
      return true;
    default:
      ++other_;
      return true;
  }
}

}  // namespace fusko::clap_host
