#include "processor/half_band.hpp"

#include "util/require.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace fusko::processor {
namespace {

// Kaiser window parameter: about 100 dB of stop-band rejection.
constexpr double kaiser_beta = 10.06;

// Four independent partial sums: the compiler keeps them in one vector
// register and may vectorise without reassociating a single running sum.
float dot(const float* c, const float* x, std::size_t n) noexcept {
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    for (std::size_t l = 0; l < 4; ++l) acc[l] += c[k + l] * x[k + l];
  }
  float tail = 0.0f;
  for (; k < n; ++k) tail += c[k] * x[k];
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + tail;
}

std::vector<float> design(std::size_t n) {
  std::vector<double> h(n);
  const double i0_beta = bessel_i0(kaiser_beta);
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double t = static_cast<double>(2 * j + 1);
    const double u = t / static_cast<double>(2 * n);
    const double window = bessel_i0(kaiser_beta * std::sqrt(1.0 - u * u)) / i0_beta;
    h[j] = std::sin(t * std::numbers::pi / 2.0) / (t * std::numbers::pi) * window;
    sum += h[j];
  }
  // Odd taps summing to 0.25 on each side plus the 0.5 centre give DC gain 1.
  for (double& v : h) v *= 0.25 / sum;

  std::vector<float> c(2 * n);
  for (std::size_t k = 0; k < 2 * n; ++k) {
    const std::size_t distance = k < n ? 2 * n - 1 - 2 * k : 2 * k - (2 * n - 1);
    c[k] = static_cast<float>(2.0 * h[distance / 2]);
  }
  return c;
}

}  // namespace

double bessel_i0(double z) noexcept {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1;; ++k) {
    const double r = z / (2.0 * k);
    term *= r * r;
    sum += term;
    if (term <= sum * 1e-17) break;
  }
  return sum;
}

HalfBandStage::HalfBandStage(std::size_t n) : n_(n) {
  FUSKO_REQUIRE(n >= 1, "HalfBandStage needs n >= 1");
  coefficients_ = design(n);
  interpolation_history_.assign(4 * n, 0.0f);
  branch_history_.assign(4 * n, 0.0f);
  delay_history_.assign(2 * n, 0.0f);
}

SamplePair HalfBandStage::interpolate(float x) noexcept {
  const std::size_t length = 2 * n_;
  float* h = interpolation_history_.data();
  std::size_t p = interpolation_position_;
  h[p] = x;
  h[p + length] = x;
  p = p + 1 == length ? 0 : p + 1;
  interpolation_position_ = p;
  // h[p .. p + 2N) now holds the last 2N inputs, oldest first.
  return {h[p + n_ - 1], dot(coefficients_.data(), h + p, length)};
}

float HalfBandStage::decimate(float a, float b) noexcept {
  const std::size_t length = 2 * n_;
  float* branch = branch_history_.data();
  std::size_t q = branch_position_;
  branch[q] = b;
  branch[q + length] = b;
  q = q + 1 == length ? 0 : q + 1;
  branch_position_ = q;

  float* delay = delay_history_.data();
  std::size_t r = delay_position_;
  delay[r] = a;
  delay[r + n_] = a;
  r = r + 1 == n_ ? 0 : r + 1;
  delay_position_ = r;
  const float d = delay[r];

  return 0.5f * (d + dot(coefficients_.data(), branch + q, length));
}

void HalfBandStage::clear() noexcept {
  std::fill(interpolation_history_.begin(), interpolation_history_.end(), 0.0f);
  std::fill(branch_history_.begin(), branch_history_.end(), 0.0f);
  std::fill(delay_history_.begin(), delay_history_.end(), 0.0f);
}

}  // namespace fusko::processor
