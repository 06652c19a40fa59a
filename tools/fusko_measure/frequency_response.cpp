#include "fusko_measure/frequency_response.hpp"

#include <cmath>

#include "fusko_measure/session.hpp"
#include "fusko_measure/setup.hpp"
#include "fusko_measure/signals.hpp"

namespace fusko::measure {

std::vector<double> response_frequencies() {
  std::vector<double> f;
  for (int k = -68; k <= 52; ++k) f.push_back(k == 0 ? 1000.0 : 1000.0 * std::pow(10.0, k / 40.0));
  return f;
}

clap_host::Result<Response> measure_response(const clap_host::ClapModule& module, int capsule, int feed) {
  using R = clap_host::Result<Response>;
  auto session = Session::open(module, setup::preamp(capsule, feed));
  if (!session) return R::fail(session.error());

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
  const SteppedSine in = stepped_sine(steps, static_cast<std::size_t>(0.3 * measure_rate), measure_rate);
  auto played = (*session)->play(in.samples, {}, {});
  if (!played) return R::fail(played.error());

  Response r{capsule, feed, {}};
  double at_1k = 0.0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const std::size_t from = in.starts[i] + s.frames - s.measured;
    const double gain = db(amplitude_at(played->left.data() + from, s.measured, s.frequency, measure_rate) / s.amplitude);
    if (s.frequency == 1000.0) at_1k = gain;
    r.points.push_back({s.frequency, gain, 0.0, played->deepest_meter_db(from, in.starts[i] + s.frames)});
  }
  for (ResponsePoint& p : r.points) p.relative_db = p.gain_db - at_1k;
  return R::ok(std::move(r));
}

}  // namespace fusko::measure
