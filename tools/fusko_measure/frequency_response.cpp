#include "fusko_measure/frequency_response.hpp"

#include <cmath>

#include "fusko_measure/setup.hpp"
#include "fusko_measure/stepped_run.hpp"

namespace fusko::measure {

std::vector<double> response_frequencies() {
  std::vector<double> f;
  for (int k = -68; k <= 52; ++k) f.push_back(k == 0 ? 1000.0 : 1000.0 * std::pow(10.0, k / 40.0));
  return f;
}

clap_host::Result<Response> measure_response(const clap_host::ClapModule& module, int capsule, int feed) {
  using R = clap_host::Result<Response>;
  const double amplitude = from_db(setup::response_level_dbfs);
  std::vector<Step> steps;
  for (double f : response_frequencies()) {
    // The 20 Hz high-pass and the 8 Hz DC blocker settle within 0.15 s;
    // a few more periods cover the slowest frequencies (holding each one four
    // times as long moves no point by more than 0.002 dB).
    const std::size_t settle = static_cast<std::size_t>(0.15 * measure_rate) + whole_periods(f, 3.0 / f, measure_rate);
    const std::size_t measured = whole_periods(f, 0.05, measure_rate);
    steps.push_back({f, amplitude, settle + measured, measured});
  }
  auto run = SteppedRun::play(module, setup::preamp(capsule, feed), std::move(steps));
  if (!run) return R::fail(run.error());

  Response r{capsule, feed, {}};
  double at_1k = 0.0;
  for (std::size_t i = 0; i < run->size(); ++i) {
    const Step& s = run->step(i);
    const double gain = db(amplitude_at(run->window(i), s.measured, s.frequency, measure_rate) / s.amplitude);
    if (s.frequency == 1000.0) at_1k = gain;
    r.points.push_back({s.frequency, gain, 0.0, run->meter_db(i)});
  }
  for (ResponsePoint& p : r.points) p.relative_db = p.gain_db - at_1k;
  return R::ok(std::move(r));
}

}  // namespace fusko::measure
