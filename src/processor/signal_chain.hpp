#pragma once
// The per-sample signal chain for one sample rate: input gain, three preamps
// behind their oversamplers (left, right and a silent reference that cancels
// settling transients), high-pass, gain staging and soft clipping, the stereo
// opto limiter, DC blocker, latency alignment, output gain, dry/wet mix and
// the power ramp. Written against a Devices bundle so that the circuit
// models, or test doubles, plug in without a virtual call per sample.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/photocell_records.hpp"
#include "devices/preamp_settings.hpp"
#include "framework/plugin.hpp"
#include "processor/meters.hpp"
#include "processor/oversampler.hpp"
#include "processor/params.hpp"
#include "processor/rebuild.hpp"

namespace fusko::processor {

// Latency of every path for a host rate; depends on nothing else.
struct ChainLatency {
  std::uint32_t oversampler;  // Los
  std::uint32_t capsule;      // Dcap
  std::uint32_t total;        // D
};
ChainLatency chain_latency(double sample_rate) noexcept;

// After the input falls silent the output takes this long to stay below
// -120 dBFS at the settings that ring longest: measured 26.9 s at most (the
// preamp settling after a loud passage with INPUT, MIC GAIN and OUTPUT at
// their tops, "4 FE 560 01" at 60 V; the cell moves it by 3 s, the rate and
// the passage's length beyond 10 s hardly at all), with a margin.
inline constexpr double tail_seconds = 30.0;
// The tail in samples: the latency, then the ringing.
std::uint32_t chain_tail(double sample_rate) noexcept;

// Bound of the preamp drive: +60 dB over full scale, far above any real signal.
inline constexpr float max_preamp_drive = 1000.0f;

// The meter's floor; it never publishes a non-finite value.
inline constexpr float min_gain_reduction_db = -120.0f;

// Host rates the chain accepts: the oversampling modes reach the preamp's
// design rates from all of them, and the rings are sized at construction.
inline constexpr double min_sample_rate = 1000.0;
inline constexpr double max_sample_rate = 3200000.0;

// Oversampling setting from the `os` parameter: 1 is 2x, above is 4x, below OFF.
std::uint8_t oversampling_setting(float os_value) noexcept;

// Hand-over points to the background rebuild; absent when rendering offline.
template <class Preamp>
struct RebuildLink {
  RebuildSlot<Preamp>* slot = nullptr;
  RebuildWorker* worker = nullptr;
};

template <class Devices>
class SignalChain {
public:
  using Preamp = typename Devices::Preamp;
  using Limiter = typename Devices::Limiter;
  using LightMemory = typename Devices::LightMemory;

  // The rings hold at least this many samples, more where the latency needs it.
  static constexpr std::size_t min_ring_size = 512;

  SignalChain(double sample_rate, ProcessorParams& params, RebuildLink<Preamp> link);

  void reset() noexcept;
  void process(const framework::AudioBlock& block, MeterBlock& meters) noexcept;

  std::uint32_t latency() const noexcept { return latency_.total; }
  std::size_t ring_size() const noexcept { return ring_mask_ + 1; }
  std::uint32_t wet_delay() const noexcept { return wet_delay_; }
  std::uint8_t running_capsule() const noexcept { return running_capsule_; }
  std::uint8_t running_feed() const noexcept { return running_feed_; }
  std::uint8_t running_oversampling() const noexcept { return running_os_; }
  float fade_gain() const noexcept { return fade_gain_; }
  float current_trim() const noexcept { return current_trim_; }
  float gain_reduction_db() const noexcept { return gain_reduction_db_; }
  const Preamp& preamp(std::size_t i) const noexcept { return preamps_[i]; }
  const Limiter& limiter(std::size_t i) const noexcept { return limiters_[i]; }
  const Oversampler& oversampler(std::size_t i) const noexcept { return oversamplers_[i]; }
  const LightMemory& light_memory() const noexcept { return light_memory_; }

private:
  struct BlockSettings;
  void block_start(BlockSettings& s) noexcept;
  void device_change_step() noexcept;
  bool try_swap() noexcept;
  void update_pending_request() noexcept;
  void apply_capsule_feed() noexcept;
  void apply_oversampling() noexcept;
  void send_pending_request() noexcept;
  static devices::PreampSettings preamp_settings(float trim, std::uint8_t feed, std::uint8_t capsule) noexcept;
  void recompute_wet_delay() noexcept;

  ProcessorParams& params_;
  RebuildLink<Preamp> link_;

  std::array<Limiter, 2> limiters_;
  LightMemory light_memory_;
  bool stereo_link_ = true;
  bool light_memory_on_ = true;
  float last_threshold_db_;

  std::array<Preamp, 3> preamps_;  // left, right, reference
  std::array<Oversampler, 3> oversamplers_;
  std::uint8_t running_capsule_;
  std::uint8_t running_feed_;
  devices::CellRecord cell_record_;
  float trim_target_;
  std::optional<RebuildRequest> pending_request_;

  ChainLatency latency_;
  float held_in_factor_;
  float held_out_factor_;
  std::uint32_t wet_delay_ = 0;  // E

  // Rings of one power-of-two length: main L, main R, side L, side R (input),
  // then wet L, wet R, one after the other.
  std::vector<float> rings_;
  std::uint32_t ring_mask_;
  float* ring(std::size_t k) noexcept { return rings_.data() + k * (ring_mask_ + 1); }
  std::array<float, 4> dc_state_{};  // x_prev L, y_prev L, x_prev R, y_prev R
  std::uint32_t write_pos_ = 0;
  std::array<float, 4> hp_state_{};
  // Above the rate families the 20 Hz high-pass's poles lie closer to 1 than
  // single precision resolves (at 768 kHz its float coefficients put a pole
  // on the unit circle), so it runs in double there.
  bool wide_high_pass_ = false;
  std::array<double, 4> hp_wide_state_{};
  std::array<double, 5> hp_wide_{};  // b0, b1, b2, a1, a2

  std::uint32_t change_counter_ = 0;
  std::uint32_t ref_hold_counter_ = 0;
  std::uint32_t ref_hold_length_;
  float fade_gain_ = 1.0f;
  float fade_out_step_;
  float fade_in_step_;

  double host_rate_;
  float sample_rate_;
  float dc_pole_;
  float power_gain_ = 1.0f;
  float power_step_;
  float gain_reduction_db_ = 0.0f;
  float in_power_ = 0.0f;
  float out_power_ = 0.0f;
  float meter_coef_;
  float current_trim_;
  float trim_coef_;
  float hp_b0_, hp_b1_, hp_b2_, hp_a1_, hp_a2_;

  std::uint8_t requested_capsule_;
  std::uint8_t requested_feed_;
  std::uint8_t swap_done_ = 0;
  std::uint8_t running_os_ = 1;
  std::uint8_t requested_os_ = 1;
  std::uint8_t pending_capsule_ = 0;
  std::uint8_t pending_feed_ = 0;
  std::uint8_t pending_os_ = 0xFF;  // 0xFF: nothing pending

  // Gains cached against the smoothed dB values they came from.
  struct DbGain {
    float db = 1e30f;
    float gain = 0.0f;
    float get(float new_db) noexcept;
  };
  DbGain mic_gain_, in_gain_, out_gain_;
};

}  // namespace fusko::processor
