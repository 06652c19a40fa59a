#pragma once
// Preamp: one complete carbon-microphone channel, run once per sample at the
// stage rate: the capsule's acoustic front end, its carbon contact (two for
// the push-pull capsule) on the selected supply, the one-transistor stage
// solved by the nodal engine, a 10 Hz DC blocker and a level normalisation.
// Construction allocates; set_rate, set_settings, reset and process work on
// the storage it made, so the audio thread may call all of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "devices/capsule_contact.hpp"
#include "devices/capsule_front_end.hpp"
#include "devices/chamber.hpp"
#include "devices/preamp_settings.hpp"
#include "devices/stage_circuit.hpp"
#include "devices/supplies.hpp"

namespace fusko::devices {

class Preamp {
public:
  static constexpr double trim_snap = 1e-4;
  static constexpr double settle_contact = 111.0;  // ohm, the contact a fresh stage settles with

  // Builds everything at a provisional rate of 4 × base_rate, applies the
  // settings and resets. The owner sets the real stage rate afterwards.
  Preamp(double base_rate, const PreampSettings& settings);

  // New stage rate (Hz): filter, contact and glide coefficients, time step,
  // DC blocker; ends in a reset.
  void set_rate(double rate) noexcept;
  // Stores the settings and configures the capsule. A change of capsule, supply
  // or a reserved byte resets; a trim change glides with a 30 ms time constant.
  void set_settings(const PreampSettings& settings) noexcept;
  // Glides to their targets, states cleared, contacts and stage started at
  // their DC operating point.
  void reset() noexcept;
  // One input sample at the stage rate to one output sample.
  float process(float u) noexcept;
  // One input sample each for two preamps, each output exactly as its own
  // process call gives it; their stages are solved side by side.
  static std::array<float, 2> process_pair(Preamp& a, Preamp& b, float ua, float ub) noexcept;

  [[nodiscard]] const PreampSettings& settings() const noexcept { return settings_; }
  [[nodiscard]] double rate() const noexcept { return rate_; }
  [[nodiscard]] std::size_t capsule() const noexcept { return capsule_; }
  [[nodiscard]] bool push_pull() const noexcept;
  [[nodiscard]] const StageCircuit& stage() const noexcept { return stage_; }
  [[nodiscard]] const CapsuleFrontEnd& front_end() const noexcept { return front_; }
  [[nodiscard]] const CarbonContact& contact_a() const noexcept { return contact_a_; }
  [[nodiscard]] const CarbonContact& contact_b() const noexcept { return contact_b_; }
  [[nodiscard]] const ColdResistanceGlide& cold_resistance_glide() const noexcept { return cold_glide_; }
  [[nodiscard]] double trim() const noexcept { return trim_; }  // the glided collector load fraction
  [[nodiscard]] double trim_target() const noexcept { return trim_target_; }
  [[nodiscard]] double trim_coefficient() const noexcept { return trim_coef_; }
  // Capsule branch of the last stage step (or of the last settle after a reset).
  [[nodiscard]] const StageDrive& last_drive() const noexcept { return last_drive_; }
  // DC voltages of the push-pull halves, fixed at reset.
  [[nodiscard]] double dc_voltage_a() const noexcept { return dc_a_; }
  [[nodiscard]] double dc_voltage_b() const noexcept { return dc_b_; }
  [[nodiscard]] float dc_coefficient() const noexcept { return dc_coef_; }
  [[nodiscard]] float output_gain() const noexcept { return output_gain_; }

private:
  void apply_rate(double rate) noexcept;
  void configure_capsule() noexcept;
  // The sample up to the stage: glides, front end and contacts give
  // last_drive_; returns the drive a resettle of the stage would use.
  StageDrive drive(float u) noexcept;
  // The sample after the stage: the DC blocker on the collector voltage.
  float output() noexcept;

  StageCircuit stage_;
  CapsuleFrontEnd front_;
  CarbonContact contact_a_;
  CarbonContact contact_b_;  // push-pull capsule only
  ColdResistanceGlide cold_glide_;
  double trim_ = 0.5;
  double trim_target_ = 0.5;
  double trim_coef_ = 0.0;
  double rate_ = 0.0;
  double dc_a_ = 0.0;
  double dc_b_ = 0.0;
  StageDrive last_drive_{};
  float dc_coef_ = 0.0f;
  float dc_prev_ = 0.0f;
  float dc_state_ = 0.0f;
  float output_gain_ = 1.0f;
  PreampSettings settings_{};
  std::size_t capsule_ = 0;  // settings' capsule, an index outside the list read as 0
  std::size_t supply_ = 0;   // likewise the supply
  Thevenin thevenin_{};     // of that supply
};

// The chain swaps rebuilt preamps in on the audio thread.
static_assert(std::is_nothrow_move_constructible_v<Preamp> && std::is_nothrow_move_assignable_v<Preamp> &&
                  std::is_nothrow_swappable_v<Preamp>,
              "Preamp must move and swap without throwing");

}  // namespace fusko::devices
