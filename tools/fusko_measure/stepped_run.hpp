#pragma once
// A stepped sine played through a fresh instance, with the window each step
// is read over: the shared core of the response, distortion and transfer
// measurements.
#include <vector>

#include "clap_host/module.hpp"
#include "clap_host/result.hpp"
#include "fusko_measure/session.hpp"
#include "fusko_measure/signals.hpp"

namespace fusko::measure {

class SteppedRun {
public:
  // Plays the steps after 0.3 s of silence (the chain settles from its
  // operating point there).
  static clap_host::Result<SteppedRun> play(const clap_host::ClapModule& module, const Settings& settings,
                                            std::vector<Step> steps);

  std::size_t size() const noexcept { return steps_.size(); }
  const Step& step(std::size_t i) const { return steps_[i]; }
  // The left output over step i's last step(i).measured frames.
  const float* window(std::size_t i) const { return played_.left.data() + window_start(i); }
  // The limiter's deepest gain reduction over that window (dB).
  float meter_db(std::size_t i) const {
    return played_.deepest_meter_db(window_start(i), in_.starts[i] + steps_[i].frames);
  }

private:
  SteppedRun(std::vector<Step> steps, SteppedSine in, Played played)
      : steps_(std::move(steps)), in_(std::move(in)), played_(std::move(played)) {}
  std::size_t window_start(std::size_t i) const { return in_.starts[i] + steps_[i].frames - steps_[i].measured; }

  std::vector<Step> steps_;
  SteppedSine in_;
  Played played_;
};

// One frequency at each of levels (dBFS), every level held settle_seconds
// and then read over at least measure_seconds of whole periods.
std::vector<Step> level_steps(double frequency, const std::vector<double>& levels_dbfs, double settle_seconds,
                              double measure_seconds);

}  // namespace fusko::measure
