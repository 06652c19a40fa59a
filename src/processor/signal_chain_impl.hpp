#pragma once
// The chain's algorithms; included by the translation units that instantiate
// SignalChain for a Devices bundle.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "processor/choices.hpp"
#include "processor/gain_tables.hpp"
#include "processor/signal_chain.hpp"

namespace fusko::processor {

namespace chain_detail {

inline constexpr float g5 = 1.7782794f;     // +5 dB
inline constexpr float gm15 = 0.17782794f;  // -15 dB

inline float db_to_gain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

inline float soft_clip(float x, float knee, float width) noexcept {
  const float a = std::fabs(x);
  if (a <= knee) return x;
  return std::copysign(knee + width * std::tanh((a - knee) / width), x);
}

inline float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

inline std::uint8_t capsule_of(const ProcessorParams& p) noexcept { return choice_index_or_first<10>(p.caps.index()); }
inline std::uint8_t feed_of(const ProcessorParams& p) noexcept { return choice_index_or_first<7>(p.feed.index()); }
inline const devices::CellRecord& cell_of(const ProcessorParams& p) noexcept {
  return devices::cell_records[choice_index_or_first<8>(p.cell.index())];
}
inline double threshold_voltage(double threshold_db) noexcept {
  return 30.0 * std::pow(10.0, (threshold_db + 6.0) / 20.0);
}

// Delays are shorter than the ring, whose length is a power of two.
inline std::uint32_t ring_back(std::uint32_t pos, std::uint32_t delay, std::uint32_t mask) noexcept {
  return (pos - delay) & mask;
}

// A power of two above the longest delay the rings must hold, and a multiple
// of the trim's 32-sample steps.
inline std::uint32_t ring_length_for(std::uint32_t latency, std::size_t min_length) noexcept {
  std::size_t n = min_length;
  while (n <= latency) n *= 2;
  return static_cast<std::uint32_t>(n);
}

}  // namespace chain_detail

template <class Devices>
float SignalChain<Devices>::DbGain::get(float new_db) noexcept {
  if (new_db != db) {
    db = new_db;
    gain = chain_detail::db_to_gain(new_db);
  }
  return gain;
}

template <class Devices>
struct SignalChain<Devices>::BlockSettings {
  float gain_in = 1.0f;   // gTin
  float gain_out = 1.0f;  // gTout
  float power_target = 1.0f;
  bool external = false;
  const float* side_l = nullptr;
  const float* side_r = nullptr;
};

template <class Devices>
SignalChain<Devices>::SignalChain(double fs, ProcessorParams& params, RebuildLink<Preamp> link)
    : params_(params),
      link_(link),
      limiters_{Limiter(fs, chain_detail::threshold_voltage(params.thresh.value()), chain_detail::cell_of(params)),
                Limiter(fs, chain_detail::threshold_voltage(params.thresh.value()), chain_detail::cell_of(params))},
      light_memory_(fs, limiters_[0]),
      last_threshold_db_(params.thresh.value()),
      preamps_{Preamp(fs, preamp_settings(params.trim.value(), chain_detail::feed_of(params), chain_detail::capsule_of(params))),
               Preamp(fs, preamp_settings(params.trim.value(), chain_detail::feed_of(params), chain_detail::capsule_of(params))),
               Preamp(fs, preamp_settings(params.trim.value(), chain_detail::feed_of(params), chain_detail::capsule_of(params)))},
      oversamplers_{Oversampler(max_latency_for_rate(fs), oversampling_mode_index(1, fs), max_octaves_for_rate(fs)),
                    Oversampler(max_latency_for_rate(fs), oversampling_mode_index(1, fs), max_octaves_for_rate(fs)),
                    Oversampler(max_latency_for_rate(fs), oversampling_mode_index(1, fs), max_octaves_for_rate(fs))},
      running_capsule_(chain_detail::capsule_of(params)),
      running_feed_(chain_detail::feed_of(params)),
      cell_record_(chain_detail::cell_of(params)),
      trim_target_(params.trim.value()),
      latency_(chain_latency(fs)),
      held_in_factor_(std::numeric_limits<float>::quiet_NaN()),
      held_out_factor_(std::numeric_limits<float>::quiet_NaN()),
      rings_(6 * std::size_t{chain_detail::ring_length_for(latency_.total, min_ring_size)}, 0.0f),
      ring_mask_(chain_detail::ring_length_for(latency_.total, min_ring_size) - 1),
      ref_hold_length_(static_cast<std::uint32_t>(fs * 0.05)),
      fade_out_step_(static_cast<float>(1.0 / (0.005 * fs))),
      fade_in_step_(static_cast<float>(1.0 / (0.02 * fs))),
      host_rate_(fs),
      sample_rate_(static_cast<float>(fs)),
      dc_pole_(static_cast<float>(1.0 - 2.0 * std::numbers::pi * 8.0 / fs)),
      power_step_(static_cast<float>(100.0 / fs)),
      meter_coef_(static_cast<float>(1.0 - std::exp(-1.0 / (0.03 * fs)))),
      current_trim_(params.trim.value()),
      trim_coef_(static_cast<float>(1.0 - std::exp(-32.0 / (0.15 * fs)))),
      requested_capsule_(running_capsule_),
      requested_feed_(running_feed_) {
  for (auto& l : limiters_) Devices::prepare(l);
  const auto stage_rate = static_cast<float>(internal_rate(fs, oversampling_mode_index(1, fs)));
  for (auto& p : preamps_) p.set_rate(stage_rate);

  // 20 Hz high-pass, Q = 1/sqrt(2).
  const double w = 2.0 * std::numbers::pi * 20.0 / fs;
  const double alpha = std::sin(w) / (2.0 * (1.0 / std::numbers::sqrt2));
  const double a0 = 1.0 + alpha;
  hp_wide_ = {(1.0 + std::cos(w)) / 2.0 / a0, -(1.0 + std::cos(w)) / a0, (1.0 + std::cos(w)) / 2.0 / a0,
              -2.0 * std::cos(w) / a0, (1.0 - alpha) / a0};
  hp_b0_ = static_cast<float>(hp_wide_[0]);
  hp_b1_ = static_cast<float>(hp_wide_[1]);
  hp_b2_ = hp_b0_;
  hp_a1_ = static_cast<float>(hp_wide_[3]);
  hp_a2_ = static_cast<float>(hp_wide_[4]);
  wide_high_pass_ = fs > max_family_rate;

  recompute_wet_delay();
  requested_os_ = oversampling_setting(params.os.value());
  reset();
  power_gain_ = params.power.on() ? 1.0f : 0.0f;
}

template <class Devices>
devices::PreampSettings SignalChain<Devices>::preamp_settings(float trim, std::uint8_t feed,
                                                              std::uint8_t capsule) noexcept {
  devices::PreampSettings s;
  s.trim = trim;
  s.supply = feed;
  s.capsule = capsule;
  return s;
}

template <class Devices>
void SignalChain<Devices>::recompute_wet_delay() noexcept {
  const auto own = static_cast<std::uint32_t>(
      std::lround(host_rate_ * static_cast<double>(capsule_delay_48k[running_capsule_]) / 48000.0));
  wet_delay_ = latency_.capsule - std::min(own, latency_.capsule);
}

template <class Devices>
void SignalChain<Devices>::reset() noexcept {
  for (auto& p : preamps_) p.reset();
  ref_hold_counter_ = 0;
  for (auto& l : limiters_) l.reset();
  hp_state_ = {};
  hp_wide_state_ = {};
  dc_state_ = {};
  std::fill(rings_.begin(), rings_.begin() + 4 * std::ptrdiff_t{ring_mask_ + 1}, 0.0f);
  swap_done_ = 0;
  apply_capsule_feed();
  apply_oversampling();
  pending_os_ = 0xFF;
  pending_request_.reset();
  change_counter_ = 0;
  for (auto& o : oversamplers_) o.clear();
  fade_gain_ = 1.0f;
  gain_reduction_db_ = 0.0f;
  in_power_ = 0.0f;
  out_power_ = 0.0f;
  std::fill(rings_.begin() + 4 * std::ptrdiff_t{ring_mask_ + 1}, rings_.end(), 0.0f);
}

template <class Devices>
void SignalChain<Devices>::block_start(BlockSettings& s) noexcept {
  const auto& cell = chain_detail::cell_of(params_);
  const auto capsule = chain_detail::capsule_of(params_);
  const auto feed = chain_detail::feed_of(params_);
  const bool memory_on = params_.lmem.on();

  requested_capsule_ = capsule;
  requested_feed_ = feed;
  if (cell != limiters_[0].cell()) {
    for (auto& l : limiters_) l.set_cell(cell);
    light_memory_.cell_changed(limiters_[0], limiters_[1]);
  }
  if (memory_on != light_memory_on_) light_memory_.set_enabled(memory_on, limiters_[0], limiters_[1]);
  light_memory_on_ = memory_on;
  cell_record_ = cell;
  trim_target_ = params_.trim.value();

  requested_os_ = oversampling_setting(params_.os.value());
  s.power_target = params_.power.on() ? 1.0f : 0.0f;
  s.gain_in = chain_detail::db_to_gain(input_attenuation_db[capsule][feed]);
  s.gain_out = chain_detail::db_to_gain(output_makeup_db[capsule][feed]);
  s.external = params_.ext.on();
}

template <class Devices>
void SignalChain<Devices>::process(const framework::AudioBlock& block, MeterBlock& meters) noexcept {
  using namespace chain_detail;
  BlockSettings s;
  block_start(s);
  if (s.external && block.aux != nullptr && block.aux_channels > 0) {
    s.side_l = block.aux[0];
    s.side_r = block.aux_channels > 1 ? block.aux[1] : block.aux[0];
  }

  auto& sm_mic = params_.micgain.smoother();
  auto& sm_in = params_.input.smoother();
  auto& sm_thr = params_.thresh.smoother();
  auto& sm_out = params_.output.smoother();
  auto& sm_mix = params_.mix.smoother();
  const float t_mic = params_.micgain.value();
  const float t_in = params_.input.value();
  const float t_thr = params_.thresh.value();
  const float t_out = params_.output.value();
  const float t_mix = params_.mix.value();

  const std::uint32_t d_total = latency_.total;
  const std::uint32_t d_side = latency_.oversampler;

  for (std::uint32_t i = 0; i < block.frames; ++i) {
    // 1. Parameters.
    const float mic_db = sm_mic.next(t_mic);
    const float in_db = sm_in.next(t_in);
    const float thr_db = sm_thr.next(t_thr);
    const float out_db = sm_out.next(t_out);
    const float mix = sm_mix.next(t_mix);
    const float g_mic = mic_gain_.get(mic_db);
    const float clean_blend = g_mic * gm15 * g5;
    const float g_in = in_gain_.get(in_db);
    const float k_out_now = g_mic * s.gain_out * g5;
    const float g_out = out_gain_.get(out_db) / g5;

    // 2. Sidechain, sanitised: it comes from another track.
    float sc_l = s.side_l != nullptr ? s.side_l[i] : 0.0f;
    float sc_r = s.side_r != nullptr ? s.side_r[i] : 0.0f;
    sc_l = std::clamp(finite_or_zero(sc_l), -8.0f, 8.0f);
    sc_r = std::clamp(finite_or_zero(sc_r), -8.0f, 8.0f);

    // 3. Rings. A non-finite main sample would poison every filter state for
    // good, so it enters the chain as silence.
    const float in_l = finite_or_zero(block.in[0][i]);
    const float in_r = finite_or_zero(block.in[1][i]);
    const std::uint32_t w = write_pos_;
    float* const main_l = ring(0);
    float* const main_r = ring(1);
    main_l[w] = in_l;
    main_r[w] = in_r;
    ring(2)[w] = sc_l;
    ring(3)[w] = sc_r;
    const std::uint32_t dry_pos = ring_back(w, d_total, ring_mask_);
    const std::uint32_t clean_pos = ring_back(w, d_total - wet_delay_, ring_mask_);
    const float dry_l = main_l[dry_pos];
    const float dry_r = main_r[dry_pos];
    const float clean_gain = g_in * 0.15f * clean_blend;
    const float clean_l = main_l[clean_pos] * clean_gain;
    const float clean_r = main_r[clean_pos] * clean_gain;
    write_pos_ = (w + 1) & ring_mask_;

    // 4. Capsule, feed and oversampling changes.
    device_change_step();

    // 5. While a capsule or feed change is under way the fading signal keeps
    // its old gain staging.
    float gain_in = s.gain_in;
    float k_out = k_out_now;
    const bool changing = requested_capsule_ != running_capsule_ || requested_feed_ != running_feed_;
    if (changing && !std::isnan(held_in_factor_)) {
      gain_in = held_in_factor_;
      k_out = held_out_factor_;
    } else {
      held_in_factor_ = gain_in;
      held_out_factor_ = k_out;
    }

    // 6. Trim, in 32-sample steps.
    if (write_pos_ % 32 == 0 && current_trim_ != trim_target_) {
      const float before = current_trim_;
      current_trim_ += (trim_target_ - current_trim_) * trim_coef_;
      // Above the rate families a step can round to nothing short of the
      // target; the glide would then never end.
      if (std::fabs(current_trim_ - trim_target_) < 0.0001f || current_trim_ == before) current_trim_ = trim_target_;
      const auto settings = preamp_settings(current_trim_, running_feed_, running_capsule_);
      for (auto& p : preamps_) p.set_settings(settings);
      ref_hold_counter_ = ref_hold_length_;
    }

    // 7. Power ramp.
    power_gain_ += std::clamp(s.power_target - power_gain_, -power_step_, power_step_);

    // 8. Threshold, with 0.01 dB of hysteresis.
    if (std::fabs(thr_db - last_threshold_db_) > 0.01f) {
      last_threshold_db_ = thr_db;
      const double v = chain_detail::threshold_voltage(thr_db);
      for (auto& l : limiters_) l.set_threshold_voltage(v);
    }

    // 9. Preamps. A finite but absurd sample (near FLT_MAX) would overflow the
    // circuit models' states and silence them until the next reset, so the
    // drive is bounded far above anything a microphone could deliver.
    // Left and right run side by side, each exactly as alone.
    const std::array<float, 2> pair_out = Oversampler::process_pair(
        oversamplers_[0], oversamplers_[1], std::clamp(in_l * g_in * gain_in, -max_preamp_drive, max_preamp_drive),
        std::clamp(in_r * g_in * gain_in, -max_preamp_drive, max_preamp_drive), preamps_[0], preamps_[1]);
    float y_l = pair_out[0];
    float y_r = pair_out[1];

    // 10. Reference preamp: its settling output is subtracted from both.
    if (ref_hold_counter_ != 0) {
      const float y_ref = oversamplers_[2].process(0.0f, preamps_[2]);
      if (current_trim_ != trim_target_ || std::fabs(y_ref) > 3e-8f)
        ref_hold_counter_ = ref_hold_length_;
      else
        --ref_hold_counter_;
      y_l -= y_ref;
      y_r -= y_ref;
    }

    // 11. 20 Hz high-pass (transposed direct form II).
    auto high_pass = [this](float x, float& s1, float& s2) noexcept {
      const float y = hp_b0_ * x + s1;
      s1 = hp_b1_ * x - hp_a1_ * y + s2;
      s2 = hp_b2_ * x - hp_a2_ * y;
      return y;
    };
    auto wide_high_pass = [this](float x, double& s1, double& s2) noexcept {
      const double y = hp_wide_[0] * x + s1;
      s1 = hp_wide_[1] * x - hp_wide_[3] * y + s2;
      s2 = hp_wide_[2] * x - hp_wide_[4] * y;
      return static_cast<float>(y);
    };
    if (wide_high_pass_) {
      y_l = wide_high_pass(y_l, hp_wide_state_[0], hp_wide_state_[1]);
      y_r = wide_high_pass(y_r, hp_wide_state_[2], hp_wide_state_[3]);
    } else {
      y_l = high_pass(y_l, hp_state_[0], hp_state_[1]);
      y_r = high_pass(y_r, hp_state_[2], hp_state_[3]);
    }

    // 12. Gain staging and the first soft clipper.
    const float pre_l = soft_clip(clean_l + 0.85f * k_out * y_l, 3.981f, 0.7509999f);
    const float pre_r = soft_clip(clean_r + 0.85f * k_out * y_r, 3.981f, 0.7509999f);

    // 13./14. Limiter.
    float out_l;
    float out_r;
    if (!s.external) {
      out_l = static_cast<float>(limiters_[0].process_sample(static_cast<double>(pre_l) * 2.87) / 2.87);
      out_r = static_cast<float>(limiters_[1].process_sample(static_cast<double>(pre_r) * 2.87) / 2.87);
      light_memory_.update(limiters_[0], limiters_[1]);
      if (stereo_link_) {
        const double gl = limiters_[0].cell_conductance();
        const double gr = limiters_[1].cell_conductance();
        if (gl > gr)
          out_r = static_cast<float>(out_r * ((gr + 0.0001) / (gl + 0.0001)));
        else
          out_l = static_cast<float>(out_l * ((gl + 0.0001) / (gr + 0.0001)));
      }
    } else {
      const std::uint32_t side_pos = ring_back(w, d_side, ring_mask_);
      const double drive_l = static_cast<double>(ring(2)[side_pos] * g_in) * 2.87;
      const double drive_r = static_cast<double>(ring(3)[side_pos] * g_in) * 2.87;
      limiters_[0].process_sample(drive_l);
      limiters_[1].process_sample(drive_r);
      light_memory_.update(limiters_[0], limiters_[1]);
      double gl = limiters_[0].cell_conductance();
      double gr = limiters_[1].cell_conductance();
      if (stereo_link_) gl = gr = std::max(gl, gr);
      out_l = static_cast<float>(pre_l * (0.0001 / (gl + 0.0001)));
      out_r = static_cast<float>(pre_r * (0.0001 / (gr + 0.0001)));
    }
    out_l = finite_or_zero(out_l);
    out_r = finite_or_zero(out_r);

    // 15. DC blocker, fade, wet delay.
    const float dc_l = out_l - dc_state_[0] + dc_pole_ * dc_state_[1];
    dc_state_[0] = out_l;
    dc_state_[1] = dc_l;
    const float dc_r = out_r - dc_state_[2] + dc_pole_ * dc_state_[3];
    dc_state_[2] = out_r;
    dc_state_[3] = dc_r;
    float* const wet_ring_l = ring(4);
    float* const wet_ring_r = ring(5);
    wet_ring_l[w] = dc_l * fade_gain_;
    wet_ring_r[w] = dc_r * fade_gain_;
    const std::uint32_t wet_pos = ring_back(w, wet_delay_, ring_mask_);
    const float wet_l = wet_ring_l[wet_pos];
    const float wet_r = wet_ring_r[wet_pos];

    // 16. Meters.
    in_power_ += (pre_l * pre_l + pre_r * pre_r - in_power_) * meter_coef_;
    out_power_ += (wet_l * wet_l + wet_r * wet_r - out_power_) * meter_coef_;

    // 17. Output gain, second soft clipper, mix and power.
    const float o_l = soft_clip(wet_l * g_out, 0.70794582f, 0.28060728f);
    const float o_r = soft_clip(wet_r * g_out, 0.70794582f, 0.28060728f);
    float res_l = dry_l + (o_l - dry_l) * mix;
    float res_r = dry_r + (o_r - dry_r) * mix;
    res_l = dry_l + (res_l - dry_l) * power_gain_;
    res_r = dry_r + (res_r - dry_r) * power_gain_;
    block.out[0][i] = finite_or_zero(res_l);
    block.out[1][i] = finite_or_zero(res_r);
  }

  // Only the block's last gain reduction is published, so it is taken from the
  // last sample's averages once. Floored: at an onset after silence the output
  // average is still 0, and a published -inf would stick in the editor's
  // smoothing.
  if (block.frames != 0) {
    gain_reduction_db_ = in_power_ > 1e-9f
                             ? std::clamp(10.0f * std::log10(out_power_ / in_power_), min_gain_reduction_db, 0.0f)
                             : 0.0f;
  }
  send_pending_request();
  meters.gain_reduction_db.store(gain_reduction_db_, std::memory_order_relaxed);
  meters.lamp_current_ma.store(static_cast<float>(1000.0 * limiters_[0].led_current()), std::memory_order_relaxed);
}

template <class Devices>
void SignalChain<Devices>::device_change_step() noexcept {
  if (requested_capsule_ == running_capsule_ && requested_feed_ == running_feed_ && requested_os_ == running_os_) {
    if (fade_gain_ < 1.0f) {
      change_counter_ = 0;
      fade_gain_ = std::min(1.0f, fade_gain_ + fade_in_step_);
    }
    return;
  }
  if (link_.slot != nullptr) {
    if (pending_os_ == 0xFF || pending_capsule_ != requested_capsule_ || pending_feed_ != requested_feed_ ||
        pending_os_ != requested_os_) {
      change_counter_ = 0;
      update_pending_request();
    } else if (change_counter_ != 0) {
      const std::uint32_t resend = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sample_rate_) / 4);
      if (change_counter_ % resend == 0) update_pending_request();
    }
  }
  fade_gain_ -= fade_out_step_;
  if (fade_gain_ <= 0.0f) {
    fade_gain_ = 0.0f;
    if (change_counter_ != UINT32_MAX) ++change_counter_;
    if (try_swap()) {
      apply_capsule_feed();
      apply_oversampling();
      swap_done_ = 0;
      pending_os_ = 0xFF;
      change_counter_ = 0;
    }
  }
}

template <class Devices>
void SignalChain<Devices>::update_pending_request() noexcept {
  pending_capsule_ = requested_capsule_;
  pending_feed_ = requested_feed_;
  pending_os_ = requested_os_;
  RebuildRequest r;
  r.settings = preamp_settings(trim_target_, requested_feed_, requested_capsule_);
  r.trim = trim_target_;
  r.sample_rate = host_rate_;
  r.feed = requested_feed_;
  r.capsule = requested_capsule_;
  r.oversampling = requested_os_;
  pending_request_ = r;
}

template <class Devices>
bool SignalChain<Devices>::try_swap() noexcept {
  if (link_.slot == nullptr) return true;
  if (change_counter_ >= static_cast<std::uint32_t>(sample_rate_)) return true;
  auto& slot = *link_.slot;
  if (!slot.mutex.try_lock()) return false;
  bool swapped = false;
  if (slot.prepared && !slot.prepared->taken) {
    const RebuildRequest& r = slot.prepared->request;
    if (r.capsule == requested_capsule_ && r.feed == requested_feed_ && r.oversampling == requested_os_ &&
        r.sample_rate == host_rate_) {
      using std::swap;
      for (std::size_t k = 0; k < 3; ++k) swap(preamps_[k], slot.prepared->preamps[k]);
      slot.prepared->taken = true;
      current_trim_ = r.trim;
      swap_done_ = 1;
      swapped = true;
    }
  }
  slot.mutex.unlock();
  return swapped;
}

template <class Devices>
void SignalChain<Devices>::apply_capsule_feed() noexcept {
  if (requested_capsule_ == running_capsule_ && requested_feed_ == running_feed_) return;
  running_capsule_ = requested_capsule_;
  running_feed_ = requested_feed_;
  if (swap_done_ == 0) {
    const auto settings = preamp_settings(trim_target_, running_feed_, running_capsule_);
    for (auto& p : preamps_) p.set_settings(settings);
    current_trim_ = trim_target_;
  }
  ref_hold_counter_ = 0;
  recompute_wet_delay();
}

template <class Devices>
void SignalChain<Devices>::apply_oversampling() noexcept {
  if (requested_os_ == running_os_) return;
  running_os_ = requested_os_;
  const double fs = host_rate_;
  const int mode = oversampling_mode_index(running_os_, fs);
  if (swap_done_ == 0) {
    const auto rate = static_cast<float>(internal_rate(fs, mode));
    for (auto& p : preamps_) p.set_rate(rate);
  }
  for (auto& o : oversamplers_) o.set_mode(mode);
  ref_hold_counter_ = 0;
}

template <class Devices>
void SignalChain<Devices>::send_pending_request() noexcept {
  if (!pending_request_) return;
  if (link_.worker != nullptr) link_.worker->try_post(*pending_request_);  // refused: re-sent while waiting
  pending_request_.reset();
}

}  // namespace fusko::processor
