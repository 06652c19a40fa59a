#include "fusko_measure/limiter_transfer.hpp"

#include <cmath>

#include "fusko_measure/setup.hpp"
#include "fusko_measure/stepped_run.hpp"

namespace fusko::measure {

std::vector<double> transfer_levels() {
  std::vector<double> l;
  for (int dbfs = -60; dbfs <= 0; dbfs += 2) l.push_back(dbfs);
  return l;
}

double switch_point_output_dbfs(double threshold_db) { return threshold_db + db(0.9976) - 5.0; }

clap_host::Result<Transfer> measure_transfer(const clap_host::ClapModule& module, int cell, double threshold_db) {
  using R = clap_host::Result<Transfer>;
  // Rising levels only ask for the cells' attack, which is over well within
  // the 0.4 s each level is held before it is read.
  auto run = SteppedRun::play(module, setup::limiter(cell, threshold_db), level_steps(1000.0, transfer_levels(), 0.4, 0.1));
  if (!run) return R::fail(run.error());

  Transfer t{cell, threshold_db, {}};
  for (std::size_t i = 0; i < run->size(); ++i) {
    const Step& s = run->step(i);
    t.points.push_back({db(s.amplitude), db(amplitude_at(run->window(i), s.measured, s.frequency, measure_rate)),
                        run->meter_db(i)});
  }
  return R::ok(std::move(t));
}

}  // namespace fusko::measure
