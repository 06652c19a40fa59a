#pragma once
// The host side that a plug-in sees: a clap_host_t with the thread-check,
// params and latency extensions. Requests the plug-in makes are recorded for
// the caller to act on (or to check in tests), never acted on behind its back.
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/host.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace fusko::clap_host {

struct HostRequestCounts {
  std::uint32_t restart = 0;
  std::uint32_t process = 0;
  std::uint32_t callback = 0;
  std::uint32_t params_rescan = 0;
  std::uint32_t params_rescan_flags = 0;  // every flag asked for so far
  std::uint32_t params_clear = 0;
  std::uint32_t params_flush = 0;
  std::uint32_t latency_changed = 0;
};

// What the host tells the plug-in about itself; the strings must outlive the Host.
struct HostIdentity {
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
};

class Host {
public:
  // The constructing thread is the main thread.
  explicit Host(const HostIdentity& identity);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const clap_host_t* clap() const noexcept { return &clap_; }
  HostRequestCounts requests() const noexcept;

  bool is_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }
  bool is_audio_thread() const noexcept;

  // Marks the calling thread as the audio thread for the scope's lifetime
  // (the span of one process call).
  class AudioThreadScope {
  public:
    explicit AudioThreadScope(Host& host) noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;

  private:
    Host& host_;
  };

private:
  static Host& from(const clap_host_t* h) noexcept { return *static_cast<Host*>(h->host_data); }
  static const void* get_extension(const clap_host_t* h, const char* id) noexcept;

  clap_host_t clap_{};
  clap_host_thread_check_t thread_check_{};
  clap_host_params_t params_{};
  clap_host_latency_t latency_{};
  std::thread::id main_thread_;
  std::atomic<std::thread::id> audio_thread_{};
  std::atomic<bool> in_process_{false};

  std::atomic<std::uint32_t> restart_{0}, process_{0}, callback_{0};
  std::atomic<std::uint32_t> rescan_{0}, rescan_flags_{0}, clear_{0}, flush_{0}, latency_changed_{0};
};

}  // namespace fusko::clap_host
