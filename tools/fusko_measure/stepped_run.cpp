#include "fusko_measure/stepped_run.hpp"

namespace fusko::measure {

clap_host::Result<SteppedRun> SteppedRun::play(const clap_host::ClapModule& module, const Settings& settings,
                                               std::vector<Step> steps) {
  using R = clap_host::Result<SteppedRun>;
  auto session = Session::open(module, settings);
  if (!session) return R::fail(session.error());
  SteppedSine in = stepped_sine(steps, static_cast<std::size_t>(0.3 * measure_rate), measure_rate);
  auto played = (*session)->play(in.samples, {}, {});
  if (!played) return R::fail(played.error());
  return R::ok(SteppedRun(std::move(steps), std::move(in), std::move(*played)));
}

std::vector<Step> level_steps(double frequency, const std::vector<double>& levels_dbfs, double settle_seconds,
                              double measure_seconds) {
  const std::size_t measured = whole_periods(frequency, measure_seconds, measure_rate);
  const auto settle = static_cast<std::size_t>(settle_seconds * measure_rate);
  std::vector<Step> steps;
  for (double l : levels_dbfs) steps.push_back({frequency, from_db(l), settle + measured, measured});
  return steps;
}

}  // namespace fusko::measure
