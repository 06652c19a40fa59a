#include "fusko_measure/distortion.hpp"

#include <cmath>

#include "fusko_measure/setup.hpp"
#include "fusko_measure/stepped_run.hpp"

namespace fusko::measure {

std::vector<double> distortion_levels() {
  std::vector<double> l;
  for (int dbfs = -48; dbfs <= 6; dbfs += 3) l.push_back(dbfs);
  return l;
}

clap_host::Result<Distortion> measure_distortion(const clap_host::ClapModule& module, int capsule, int feed) {
  using R = clap_host::Result<Distortion>;
  // A quarter second lets the carbon contact's heating follow each new level.
  auto run = SteppedRun::play(module, setup::preamp(capsule, feed),
                              level_steps(distortion_frequency, distortion_levels(), 0.25, 0.1));
  if (!run) return R::fail(run.error());

  Distortion d{capsule, feed, {}};
  for (std::size_t i = 0; i < run->size(); ++i) {
    const Step& s = run->step(i);
    const float* y = run->window(i);
    const double h1 = amplitude_at(y, s.measured, s.frequency, measure_rate);
    double harmonics = 0.0;
    double h[highest_harmonic + 1] = {};
    for (int k = 2; k <= highest_harmonic; ++k) {
      h[k] = amplitude_at(y, s.measured, k * s.frequency, measure_rate);
      harmonics += h[k] * h[k];
    }
    d.points.push_back({db(s.amplitude), db(h1), 100.0 * std::sqrt(harmonics) / h1, db(h[2] / h1), db(h[3] / h1),
                        run->meter_db(i)});
  }
  return R::ok(std::move(d));
}

}  // namespace fusko::measure
