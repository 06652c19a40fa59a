#include "fusko_measure/limiter_transfer.hpp"

#include <cmath>

#include "fusko_measure/session.hpp"
#include "fusko_measure/setup.hpp"
#include "fusko_measure/signals.hpp"

namespace fusko::measure {

std::vector<double> transfer_levels() {
  std::vector<double> l;
  for (int dbfs = -60; dbfs <= 6; dbfs += 2) l.push_back(dbfs);
  return l;
}

double switch_point_output_dbfs(double threshold_db) { return threshold_db + db(0.9976) - 5.0; }

clap_host::Result<Transfer> measure_transfer(const clap_host::ClapModule& module, int cell, double threshold_db) {
  using R = clap_host::Result<Transfer>;
  auto session = Session::open(module, setup::limiter(cell, threshold_db));
  if (!session) return R::fail(session.error());

  // Rising levels only ask for the cells' attack, which is over well within
  // the 0.4 s each level is held before it is read.
  constexpr double f = 1000.0;
  const std::size_t measured = whole_periods(f, 0.1, measure_rate);
  const std::size_t settle = static_cast<std::size_t>(0.4 * measure_rate);
  std::vector<Step> steps;
  for (double l : transfer_levels()) steps.push_back({f, from_db(l), settle + measured, measured});
  const SteppedSine in = stepped_sine(steps, static_cast<std::size_t>(0.3 * measure_rate), measure_rate);
  auto played = (*session)->play(in.samples, {}, {});
  if (!played) return R::fail(played.error());

  Transfer t{cell, threshold_db, {}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const std::size_t from = in.starts[i] + s.frames - s.measured;
    t.points.push_back({db(s.amplitude), db(amplitude_at(played->left.data() + from, s.measured, f, measure_rate)),
                        played->deepest_meter_db(from, in.starts[i] + s.frames)});
  }
  return R::ok(std::move(t));
}

}  // namespace fusko::measure
