#pragma once
// What the framework needs of a plug-in: its parameters, the life cycle
// (initialise on the main thread; reset and process on the audio thread),
// the latency it reports, and its state as text.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/param_set.hpp"

namespace fusko::framework {

enum class ProcessMode : std::uint8_t { realtime, offline };

struct BufferConfig {
  double sample_rate = 48000.0;
  std::uint32_t max_frames = 4096;
  ProcessMode mode = ProcessMode::realtime;
};

// One block of audio. Inputs and outputs may alias (in-place hosts), so a
// plug-in reads every input of a sample before it writes that sample.
struct AudioBlock {
  const float* const* in = nullptr;
  float* const* out = nullptr;
  std::uint32_t channels = 0;          // main channels present in both in and out
  const float* const* aux = nullptr;   // auxiliary input, may be null
  std::uint32_t aux_channels = 0;
  std::uint32_t frames = 0;
};

// Requests a plug-in may make of its host; all main-thread.
class HostRequests {
public:
  virtual ~HostRequests() = default;
  // Deactivate and activate again (for a change that needs a new initialise).
  virtual void request_restart() = 0;
  // Parameter values changed from inside the plug-in (state load).
  virtual void rescan_param_values() = 0;
};

class Plugin {
public:
  virtual ~Plugin() = default;

  virtual ParamSet& params() noexcept = 0;
  virtual void attach_host(HostRequests* host) noexcept { host_ = host; }

  virtual bool initialise(const BufferConfig& config) = 0;
  virtual void deinitialise() noexcept {}
  virtual void reset() noexcept = 0;
  virtual void process(const AudioBlock& block) noexcept = 0;
  virtual std::uint32_t latency() const noexcept = 0;
  // Samples the output takes, after the input falls silent, to stay below
  // -120 dBFS; a plug-in that cannot tell rings for ever.
  virtual std::uint32_t tail() const noexcept { return infinite_tail; }
  static constexpr std::uint32_t infinite_tail = 0xFFFFFFFFu;

  // The meter values last published by process (gain reduction in dB, lamp
  // current in mA); false for a plug-in without meters. Any thread.
  virtual bool meter_values(float& /*gain_reduction_db*/, float& /*lamp_current_ma*/) const noexcept { return false; }

  virtual std::string save_state() const = 0;
  // False (and nothing changed) when the text is refused.
  virtual bool load_state(std::string_view text) = 0;

protected:
  HostRequests* host_ = nullptr;
};

}  // namespace fusko::framework
