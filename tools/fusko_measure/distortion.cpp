#include "fusko_measure/distortion.hpp"

#include <cmath>

#include "fusko_measure/session.hpp"
#include "fusko_measure/setup.hpp"
#include "fusko_measure/signals.hpp"

namespace fusko::measure {

std::vector<double> distortion_levels() {
  std::vector<double> l;
  for (int dbfs = -48; dbfs <= 6; dbfs += 3) l.push_back(dbfs);
  return l;
}

clap_host::Result<Distortion> measure_distortion(const clap_host::ClapModule& module, int capsule, int feed) {
  using R = clap_host::Result<Distortion>;
  auto session = Session::open(module, setup::preamp(capsule, feed));
  if (!session) return R::fail(session.error());

  // A quarter second lets the carbon contact's heating follow each new level.
  const std::size_t measured = whole_periods(distortion_frequency, 0.1, measure_rate);
  const std::size_t settle = static_cast<std::size_t>(0.25 * measure_rate);
  std::vector<Step> steps;
  for (double l : distortion_levels()) steps.push_back({distortion_frequency, from_db(l), settle + measured, measured});
  const SteppedSine in = stepped_sine(steps, static_cast<std::size_t>(0.3 * measure_rate), measure_rate);
  auto played = (*session)->play(in.samples, {}, {});
  if (!played) return R::fail(played.error());

  Distortion d{capsule, feed, {}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const float* y = played->left.data() + in.starts[i] + s.frames - s.measured;
    const double h1 = amplitude_at(y, s.measured, s.frequency, measure_rate);
    double harmonics = 0.0;
    double h[highest_harmonic + 1] = {};
    for (int k = 2; k <= highest_harmonic; ++k) {
      h[k] = amplitude_at(y, s.measured, k * s.frequency, measure_rate);
      harmonics += h[k] * h[k];
    }
    d.points.push_back({db(s.amplitude), db(h1), 100.0 * std::sqrt(harmonics) / h1, db(h[2] / h1), db(h[3] / h1),
                        played->deepest_meter_db(in.starts[i] + s.frames - s.measured, in.starts[i] + s.frames)});
  }
  return R::ok(std::move(d));
}

}  // namespace fusko::measure
