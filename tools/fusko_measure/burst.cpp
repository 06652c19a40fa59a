#include "fusko_measure/burst.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "fusko_measure/session.hpp"
#include "fusko_measure/setup.hpp"
#include "fusko_measure/signals.hpp"

namespace fusko::measure {

namespace {

constexpr double lead_seconds = 1.0;
constexpr double input_gain = 2.0;  // INPUT 6 dB, which the burst settings set

// Frames from `from` until the reduction (dB) has fallen to `level` (attack)
// or risen back to it (release), interpolated between frames; NaN when it
// never does before `to`.
double crossing(const std::vector<double>& r, std::size_t from, std::size_t to, double level, bool falling) {
  for (std::size_t k = from + 1; k < to; ++k) {
    const bool crossed = falling ? r[k] <= level : r[k] >= level;
    if (!crossed) continue;
    const double a = r[k - 1], b = r[k];
    const double t = b != a ? (level - a) / (b - a) : 0.0;
    return static_cast<double>(k - from) - 1.0 + std::clamp(t, 0.0, 1.0);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double mean(const std::vector<double>& r, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t k = from; k < to; ++k) s += r[k];
  return s / static_cast<double>(to - from);
}

}  // namespace

double sidechain_switch_amplitude(double threshold_db) {
  return 0.9976 * from_db(threshold_db) / input_gain;
}

clap_host::Result<BurstResult> measure_burst(const clap_host::ClapModule& module, const BurstPlan& plan) {
  using R = clap_host::Result<BurstResult>;
  Settings settings = setup::burst(plan.cell, plan.light_memory);
  auto session = Session::open(module, settings);
  if (!session) return R::fail(session.error());

  const auto frames = [](double seconds) { return static_cast<std::size_t>(std::llround(seconds * measure_rate)); };
  const std::size_t lead = frames(lead_seconds), burst = frames(plan.burst_seconds), after = frames(plan.release_seconds);
  const std::size_t total = lead + burst + after;
  // The probe goes in as a sine on the left and a cosine on the right. The
  // cell's gain acts on both alike (the channels are linked) and everything
  // after it is flat at the probe's frequency, so the length of the
  // output's (left, right) vector is the gain times a constant, frame by frame.
  const double probe = from_db(setup::probe_level_dbfs);
  const std::vector<float> sin_probe = sine(setup::probe_frequency, probe, total, measure_rate);
  const std::vector<float> cos_probe = sine(setup::probe_frequency, probe, total, measure_rate, std::numbers::pi / 2.0);
  std::vector<float> side(total, 0.0f);
  const std::vector<float> tone = sine(setup::burst_frequency,
                                       sidechain_switch_amplitude(setup::burst_threshold_db) * from_db(plan.over_db),
                                       burst, measure_rate);
  std::copy(tone.begin(), tone.end(), side.begin() + static_cast<std::ptrdiff_t>(lead));
  auto played = (*session)->play(sin_probe, cos_probe, side);
  if (!played) return R::fail(played.error());

  std::vector<double> envelope(total);
  for (std::size_t k = 0; k < total; ++k) envelope[k] = std::hypot(played->left[k], played->right[k]);

  // Unity is the probe's level in the half second before the burst.
  const double unity = mean(envelope, lead / 2, lead);
  BurstResult r{plan, lead_seconds, std::vector<double>(total), 0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < total; ++k) r.reduction_db[k] = db(envelope[k] / unity);
  const std::size_t settled = frames(0.005);
  r.depth_db = mean(r.reduction_db, lead + burst - settled, lead + burst);
  const double ms = 1000.0 / measure_rate;
  r.attack_ms = crossing(r.reduction_db, lead, lead + burst, 0.63 * r.depth_db, true) * ms;
  r.release_ms = crossing(r.reduction_db, lead + burst, total, 0.37 * r.depth_db, false) * ms;
  return R::ok(std::move(r));
}

}  // namespace fusko::measure
