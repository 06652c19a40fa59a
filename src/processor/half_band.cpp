#include "processor/half_band.hpp"

#include "util/require.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace fusko::processor {
namespace {

// Kaiser window parameter: about 100 dB of stop-band rejection.
constexpr double kaiser_beta = 10.06;

// Four independent partial sums: the compiler keeps them in one vector
// register and may vectorise without reassociating a single running sum.
template <class Count>
float dot(const float* c, const float* x, Count n) noexcept {
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    for (std::size_t l = 0; l < 4; ++l) acc[l] += c[k + l] * x[k + l];
  }
  float tail = 0.0f;
  // Guarded: a constant length of whole vectors then has no tail loop at all.
  if (n % 4 != 0)
    for (; k < n; ++k) tail += c[k] * x[k];
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + tail;
}

// Two dots over the same coefficients, lane l of each vector being the
// scalar dot's acc[l]: the same multiplications and additions in the same
// order per channel.
template <class Count>
std::array<float, 2> dot_pair(const float* c, const float* x, const float* y, Count n) noexcept {
  using Lanes = float __attribute__((vector_size(16)));
  const auto load = [](const float* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  Lanes acc_x = {0.0f, 0.0f, 0.0f, 0.0f};
  Lanes acc_y = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const Lanes ck = load(c + k);
    acc_x += ck * load(x + k);
    acc_y += ck * load(y + k);
  }
  float tail_x = 0.0f;
  float tail_y = 0.0f;
  if (n % 4 != 0) {
    for (; k < n; ++k) {
      tail_x += c[k] * x[k];
      tail_y += c[k] * y[k];
    }
  }
  return {((acc_x[0] + acc_x[1]) + (acc_x[2] + acc_x[3])) + tail_x,
          ((acc_y[0] + acc_y[1]) + (acc_y[2] + acc_y[3])) + tail_y};
}

// Calls f with the dot length 2N, as a constant for the oversampler's two
// stage sizes so that their loops unroll completely.
template <class F>
decltype(auto) with_length(std::size_t n, F&& f) noexcept {
  switch (n) {
    case long_stage: return f(std::integral_constant<std::size_t, 2 * long_stage>{});
    case short_stage: return f(std::integral_constant<std::size_t, 2 * short_stage>{});
    default: return f(2 * n);
  }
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

const float* HalfBandStage::push_interpolation(float x) noexcept {
  const std::size_t length = 2 * n_;
  float* h = interpolation_history_.data();
  std::size_t p = interpolation_position_;
  h[p] = x;
  h[p + length] = x;
  p = p + 1 == length ? 0 : p + 1;
  interpolation_position_ = p;
  return h + p;
}

const float* HalfBandStage::push_decimation(float a, float b, float& d) noexcept {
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
  d = delay[r];
  return branch + q;
}

SamplePair HalfBandStage::interpolate(float x) noexcept {
  const float* h = push_interpolation(x);
  const float y = with_length(n_, [&](auto length) noexcept { return dot(coefficients_.data(), h, length); });
  return {h[n_ - 1], y};
}

float HalfBandStage::decimate(float a, float b) noexcept {
  float d;
  const float* branch = push_decimation(a, b, d);
  return 0.5f * (d + with_length(n_, [&](auto length) noexcept { return dot(coefficients_.data(), branch, length); }));
}

// Equal sizes design equal coefficients, so s's serve both.
std::array<SamplePair, 2> HalfBandStage::interpolate_pair(HalfBandStage& s, HalfBandStage& t, float xs,
                                                          float xt) noexcept {
  const float* hs = s.push_interpolation(xs);
  const float* ht = t.push_interpolation(xt);
  const std::array<float, 2> y =
      with_length(s.n_, [&](auto length) noexcept { return dot_pair(s.coefficients_.data(), hs, ht, length); });
  return {SamplePair{hs[s.n_ - 1], y[0]}, SamplePair{ht[t.n_ - 1], y[1]}};
}

std::array<float, 2> HalfBandStage::decimate_pair(HalfBandStage& s, HalfBandStage& t, float as, float bs, float at,
                                                  float bt) noexcept {
  float ds;
  float dt;
  const float* branch_s = s.push_decimation(as, bs, ds);
  const float* branch_t = t.push_decimation(at, bt, dt);
  const std::array<float, 2> y = with_length(
      s.n_, [&](auto length) noexcept { return dot_pair(s.coefficients_.data(), branch_s, branch_t, length); });
  return {0.5f * (ds + y[0]), 0.5f * (dt + y[1])};
}

void HalfBandStage::clear() noexcept {
  std::fill(interpolation_history_.begin(), interpolation_history_.end(), 0.0f);
  std::fill(branch_history_.begin(), branch_history_.end(), 0.0f);
  std::fill(delay_history_.begin(), delay_history_.end(), 0.0f);
}

}  // namespace fusko::processor
