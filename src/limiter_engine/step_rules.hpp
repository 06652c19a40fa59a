#pragma once
// The per-unknown step rules of the Newton iteration, shared by the general
// and the fixed-set paths: a relative unknown's step reversing its direction
// is cut to half the previous one; an absolute unknown's bound shrinks when
// its step reverses and grows otherwise. Part of engine_state.hpp's pieces.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "limiter_engine/engine_state.hpp"

namespace fusko::limiter {

namespace step_rules {

// s within ±bound; a step cut back raises `limited`.
[[gnu::always_inline]] inline double bounded(double s, double bound, bool& limited) noexcept {
  if (s > bound) {
    limited = true;
    return bound;
  }
  if (s < -bound) {
    limited = true;
    return -bound;
  }
  return s;
}

// The convergence measure of a step s of an unknown now at v: relative to
// its size for a relative unknown, absolute otherwise.
[[gnu::always_inline]] inline double measure(double s, double v, bool relative) noexcept {
  return relative ? std::abs(s) / (std::abs(v) + 1.0) : std::abs(s);
}

}  // namespace step_rules

[[gnu::always_inline]] inline void EngineState::relative_step(std::size_t k, double s, StepSummary& summary) noexcept {
  const double p = last_step[k];
  if (s * p < 0.0) s = step_rules::bounded(s, 0.5 * std::abs(p), summary.limited);
  last_step[k] = s;
  x[k] += s;
  const double measure = step_rules::measure(s, x[k], true);
  if (measure > summary.maxd) summary.maxd = measure;
}

[[gnu::always_inline]] inline void EngineState::absolute_step(std::size_t k, double s, StepSummary& summary) noexcept {
  const double p = last_step[k];
  double& limit = step_limit[k];
  limit = s * p < 0.0 ? std::max(step_shrink * limit, min_step_limit) : std::min(growth * limit, max_step_limit);
  s = step_rules::bounded(s, limit, summary.limited);
  last_step[k] = s;
  x[k] += s;
  const double measure = std::abs(s);
  if (measure > summary.maxabs) summary.maxabs = measure;
  if (measure > summary.maxd) summary.maxd = measure;
}

}  // namespace fusko::limiter
