#include "devices/chamber.hpp"

#include <algorithm>
#include <cmath>

#include "util/require.hpp"

namespace fusko::devices {
namespace {

constexpr std::array<CurvePoint, 7> default_curve{{
    {0.5f, 0.10f}, {2.0f, 0.25f}, {4.0f, 0.33f}, {7.0f, 0.40f}, {12.0f, 0.45f}, {16.0f, 0.47f}, {20.0f, 0.47f},
}};

constexpr float base_exponent = 0.43f;
constexpr float thermal_gain = 0.94f;      // heat (W) to thermal divisor
constexpr float packing_gain = 0.85f;
constexpr float play_width = 0.0625f;      // half-width step of the play cells
constexpr float play_flush = 1e-20f;       // a decayed cell below this is exactly 0
constexpr float compression_floor = -0.95f;

// Half-widths (i + 0.5) * 0.0625 of the play cells, exact in single precision.
constexpr auto play_widths = [] {
  std::array<float, CarbonContact::play_count> w{};
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = (static_cast<float>(i) + 0.5f) * play_width;
  return w;
}();

// 1 - e^(-1/(tau*rate)). expm1 keeps the coefficient accurate in single
// precision where 1 - exp(...) would cancel to a few significant bits at high
// rates and long time constants.
float smoothing_coef(float tau, float rate) noexcept { return -std::expm1(-1.0f / (tau * rate)); }

}  // namespace

float conduction_factor(float u) noexcept {
  const float v = std::max(std::fabs(u), 1e-6f);
  return 1.0f / (6.65f - 5.65f * std::atan(v / 7.12f) * (7.12f / v));
}

float default_exponent_curve(float a) noexcept { return piecewise_linear(default_curve, a); }

CarbonContact::CarbonContact(double rate) noexcept { set_rate(rate); }

void CarbonContact::set_rate(double rate) noexcept {
  FUSKO_REQUIRE(std::isfinite(rate) && rate > 0.0, "contact sample rate must be positive and finite");
  rate_ = static_cast<float>(rate);
  heat_coef_ = smoothing_coef(1.4f, rate_);
  level_coef_ = smoothing_coef(0.02f, rate_);
  play_decay_ = std::exp(-1.0f / (1.4f * rate_));
  fast_coef_ = smoothing_coef(0.0014f, rate_);
  envelope_coef_ = smoothing_coef(0.0007f, rate_);
  clear_state();
}

void CarbonContact::clear_state() noexcept {
  play_.fill(0.0f);
  heat_ = 0.0f;
  level_ms_ = 0.0f;
  envelope_ = 0.0f;
  resistance_ = cold_resistance_;
  last_voltage_ = 0.0f;
  conduction_slow_ = 1.0f;
  conduction_fast_ = 1.0f;
}

void CarbonContact::configure(const ContactParams& params) noexcept {
  cold_resistance_ = params.cold_resistance;
  aging_ = params.aging;
  compression_limit_ = params.compression_limit;
  exponent_scale_ = params.exponent_scale;
  exponent_table_ = params.exponent_table;
}

float CarbonContact::play(std::size_t cell) const noexcept {
  FUSKO_REQUIRE(cell < play_count, "play cell index out of range");
  return play_[cell];
}

float CarbonContact::exponent(float level) const noexcept {
  if (!exponent_table_.empty()) return piecewise_linear(exponent_table_, level);
  return base_exponent + exponent_scale_ * (default_exponent_curve(50.0f * level) - base_exponent);
}

void CarbonContact::init_at_dc(float v) noexcept {
  const float vc = std::min(std::fabs(v), voltage_limit);
  const float q = conduction_factor(vc);
  play_.fill(0.0f);
  level_ms_ = 0.0f;
  envelope_ = 0.0f;
  // Hot resistance: the fixed point of R = R0 q (0.94 P(R) + 1)^-0.43.
  float r = cold_resistance_ * q;
  for (int i = 0; i < 50; ++i) {
    r = cold_resistance_ * q * std::pow(thermal_gain * vc * vc / std::max(r, 1.0f) + 1.0f, -base_exponent);
  }
  heat_ = vc * vc / std::max(r, 1.0f);
  conduction_slow_ = std::sqrt(q);
  conduction_fast_ = conduction_slow_;
  resistance_ = r;
  last_voltage_ = vc;
}

float CarbonContact::estimate_dc_voltage(Thevenin supply) const noexcept {
  const float vs = static_cast<float>(supply.vs);
  const float rt = static_cast<float>(supply.rt);
  float r = cold_resistance_;
  for (int i = 0; i < 60; ++i) {
    const float v = std::min(vs * r / (rt + r), voltage_limit);
    const float power = v * v / std::max(r, 1.0f);
    const float g = cold_resistance_ * conduction_factor(v) * std::pow(thermal_gain * power + 1.0f, -base_exponent);
    r = r + 0.5f * (g - r);
  }
  return std::min(vs * r / (rt + r), voltage_limit);
}

void CarbonContact::step(float x, float v) noexcept {
  const float vc = std::min(std::fabs(v), voltage_limit);

  const float power = vc * vc / std::max(resistance_, 1.0f);
  heat_ += (power - heat_) * heat_coef_;

  const float f = static_cast<float>(conduction_root_(vc, [](double u) {
    return static_cast<double>(std::sqrt(conduction_factor(static_cast<float>(u))));
  }));
  conduction_slow_ += (f - conduction_slow_) * heat_coef_;
  conduction_fast_ += (f - conduction_fast_) * fast_coef_;

  level_ms_ += (x * x - level_ms_) * level_coef_;
  const float level = std::sqrt(std::max(level_ms_, 0.0f));
  const float n = exponent(level);

  const float th = thermal_gain * heat_ + 1.0f;

  const float k = std::min(1.4142135f * level, 1.0f);
  // The cells move independently and so run in vector lanes; their sum keeps
  // its sequential order, which a vector reduction would change.
  for (std::size_t i = 0; i < play_count; ++i) {
    float s = play_[i] * play_decay_;
    if (std::fabs(s) < play_flush) s = 0.0f;
    play_[i] = std::min(x + play_widths[i], std::max(x - play_widths[i], s));
  }
  float sum = 0.0f;
  for (const float p : play_) sum += p;

  float y = x + packing_gain * (sum * play_width - 0.5f * k * x);
  if (compression_limit_ > 0.0f) y = compression_limit_ * std::tanh(y / compression_limit_);
  y = std::max(y / th, compression_floor);

  const auto thermal = static_cast<float>(
      thermal_power_(th, [](double t) { return static_cast<double>(std::pow(static_cast<float>(t), -base_exponent)); }));
  float r = cold_resistance_ * conduction_fast_ * conduction_slow_ * thermal * std::pow(1.0f + y, -n);

  if (aging_ > 0.0f) {
    envelope_ += (std::fabs(x) - envelope_) * envelope_coef_;
    const float e = envelope_ / aging_level_;
    r = r * (1.0f + aging_ * aging_gain_ * std::pow(e, 1.6f) / (std::pow(e, 1.1f) + 1.0f));
  }

  // Written as fmax then fmin (a NaN gives the floor, anything else is
  // clamped) so that even a non-finite intermediate leaves a resistance the
  // circuit can use; as comparisons, without the library calls.
  const float floored = r > min_resistance ? r : min_resistance;
  resistance_ = floored < max_resistance ? floored : max_resistance;
  last_voltage_ = vc;
}

}  // namespace fusko::devices
