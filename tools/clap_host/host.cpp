#include "clap_host/host.hpp"

#include <cstring>

namespace fusko::clap_host {

Host::Host(const HostIdentity& identity) : main_thread_(std::this_thread::get_id()) {
  clap_.clap_version = CLAP_VERSION_INIT;
  clap_.host_data = this;
  clap_.name = identity.name;
  clap_.vendor = identity.vendor;
  clap_.url = identity.url;
  clap_.version = identity.version;
  clap_.get_extension = &Host::get_extension;
  clap_.request_restart = [](const clap_host_t* h) { from(h).restart_.fetch_add(1); };
  clap_.request_process = [](const clap_host_t* h) { from(h).process_.fetch_add(1); };
  clap_.request_callback = [](const clap_host_t* h) { from(h).callback_.fetch_add(1); };

  thread_check_.is_main_thread = [](const clap_host_t* h) { return from(h).is_main_thread(); };
  thread_check_.is_audio_thread = [](const clap_host_t* h) { return from(h).is_audio_thread(); };

  params_.rescan = [](const clap_host_t* h, clap_param_rescan_flags flags) {
    Host& self = from(h);
    self.rescan_.fetch_add(1);
    self.rescan_flags_.fetch_or(flags);
  };
  params_.clear = [](const clap_host_t* h, clap_id, clap_param_clear_flags) { from(h).clear_.fetch_add(1); };
  params_.request_flush = [](const clap_host_t* h) { from(h).flush_.fetch_add(1); };

  latency_.changed = [](const clap_host_t* h) { from(h).latency_changed_.fetch_add(1); };
}

const void* Host::get_extension(const clap_host_t* h, const char* id) noexcept {
  if (h == nullptr || id == nullptr) return nullptr;
  Host& self = from(h);
  if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &self.thread_check_;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self.params_;
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &self.latency_;
  return nullptr;
}

bool Host::is_audio_thread() const noexcept {
  return in_process_.load() && audio_thread_.load() == std::this_thread::get_id();
}

HostRequestCounts Host::requests() const noexcept {
  HostRequestCounts c;
  c.restart = restart_.load();
  c.process = process_.load();
  c.callback = callback_.load();
  c.params_rescan = rescan_.load();
  c.params_rescan_flags = rescan_flags_.load();
  c.params_clear = clear_.load();
  c.params_flush = flush_.load();
  c.latency_changed = latency_changed_.load();
  return c;
}

Host::AudioThreadScope::AudioThreadScope(Host& host) noexcept : host_(host) {
  host_.audio_thread_.store(std::this_thread::get_id());
  host_.in_process_.store(true);
}

Host::AudioThreadScope::~AudioThreadScope() { host_.in_process_.store(false); }

}  // namespace fusko::clap_host
