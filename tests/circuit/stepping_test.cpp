// Transient stepping: backward-Euler companions, step halving to depth 4, and
// what a failed step leaves committed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "circuit/stepping.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::mna {
namespace {

constexpr double kR = 1e3;
constexpr double kC = 1e-6;
constexpr double kRc = kR * kC;  // 1 ms

// A charged capacitor discharging through a resistor at node 1, plus node 2,
// which only gmin holds. When `unsolvable(t, h)` says so for a sub-step from t
// of length h, node 2 gets a conductance that cancels its gmin, as a stage that
// cannot be solved at that step length would.
template <class Unsolvable>
struct RcModel {
  Stepper stepper{2, 8, 60};
  Capacitor cap{1, 0, kC, 1.0};
  double time = 0.0;
  std::vector<double> lengths;
  Unsolvable unsolvable;

  explicit RcModel(Unsolvable u) : unsolvable(u) {
    stepper.state()[0] = 1.0;
    lengths.reserve(64);
  }
  StepOutcome step(double h) {
    return stepper.step(
        h,
        [this](Circuit& c, double sub) {
          c.add_conductance(1, 0, 1.0 / kR);
          cap.append(c, sub);
          if (unsolvable(time, sub)) c.add_conductance(2, 0, -kGminForTest);
        },
        [this](std::span<const double> x, double sub) {
          cap.commit(x);
          time += sub;
          lengths.push_back(sub);
        });
  }
  static constexpr double kGminForTest = 1e-9;
};
template <class U>
RcModel(U) -> RcModel<U>;

// One backward-Euler step of length h: v' = v·(C/h)/(C/h + 1/R + gmin).
double be_factor(double h) { return (kC / h) / (kC / h + 1.0 / kR + 1e-9); }

TEST(MnaStepping, RcAtStepRcHalvesEveryStep) {
  RcModel model([](double, double) { return false; });
  double v = 1.0;
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const StepOutcome out = model.step(kRc);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.solves, 1u);
    // 1/(1 + h/RC) = 1/2 exactly but for gmin, which adds 1 nS to 2 mS
    // (2.5e-7 relative); the solve itself is exact to rounding.
    EXPECT_NEAR(model.stepper.state()[0] / v, 0.5, 3e-7);
    EXPECT_DOUBLE_EQ(model.cap.v, model.stepper.state()[0]);
    v = model.stepper.state()[0];
  }
}

TEST(MnaStepping, ConvergingOnlyAtQuarterStepGivesFourSubSteps) {
  const double h = 2e-3;
  RcModel model([h](double, double sub) { return sub > 0.25 * h * (1.0 + 1e-9); });
  const StepOutcome out = model.step(h);
  ASSERT_TRUE(out.accepted);
  EXPECT_EQ(out.commits, 4u);
  // h fails, h/2 fails, then two quarters succeed, the second h/2 fails, two quarters.
  EXPECT_EQ(out.solves, 7u);
  ASSERT_EQ(model.lengths.size(), 4u);
  for (double sub : model.lengths) EXPECT_EQ(sub, 0.25 * h);
  EXPECT_NEAR(model.time, h, 1e-18);  // four exact quarters of a binary fraction
  const double expected = std::pow(be_factor(0.25 * h), 4);
  // Four exact linear solves; rounding only.
  EXPECT_NEAR(model.stepper.state()[0], expected, 1e-14);
}

TEST(MnaStepping, FailureAtDepthFourLeavesTheStateUntouched) {
  RcModel model([](double, double) { return true; });
  const std::vector<double> before(model.stepper.state().begin(), model.stepper.state().end());
  const StepOutcome out = model.step(1e-3);
  EXPECT_FALSE(out.accepted);
  // The first half fails at every depth, so no second half is tried: h, h/2 … h/16.
  EXPECT_EQ(out.solves, 5u);
  EXPECT_EQ(out.commits, 0u);
  EXPECT_EQ(out.last.message(), "singulárna matica v stĺpci 1");
  EXPECT_EQ(std::vector<double>(model.stepper.state().begin(), model.stepper.state().end()), before);
  EXPECT_EQ(model.cap.v, 1.0);
}

TEST(MnaStepping, FailedSecondHalfKeepsTheFirstHalfCommitted) {
  const double h = 1e-3;
  // Unsolvable for any sub-step that ends after the middle of the step.
  RcModel model([h](double t, double sub) { return t + sub > 0.5 * h * (1.0 + 1e-9); });
  const StepOutcome out = model.step(h);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.commits, 1u);
  // h; h/2 accepted; then the second half's first sub-steps h/2, h/4, h/8, h/16 fail.
  EXPECT_EQ(out.solves, 6u);
  EXPECT_NEAR(model.stepper.state()[0], be_factor(0.5 * h), 1e-15);  // rounding only
  EXPECT_EQ(model.cap.v, model.stepper.state()[0]);
}

TEST(MnaStepping, StepsAllocateNothingAfterTheFirst) {
  const double h = 1e-3;
  // Every other step needs two levels of halving.
  int call = 0;
  RcModel model([&call, h](double, double sub) { return call % 2 == 1 && sub > 0.25 * h * 1.000001; });
  model.step(h);
  model.lengths.clear();
  fusko::test::AllocGuard guard;
  std::uint32_t commits = 0;
  for (call = 0; call < 20; ++call) commits += model.step(h).commits;
  const auto counts = guard.counts();
  EXPECT_EQ(commits, 10u * 1 + 10u * 4);
  EXPECT_EQ(counts.total(), 0u);
}

TEST(MnaSteppingDeath, DepthAboveFourAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Stepper stepper(1, 4, 60);
  auto build = [](Circuit& c, double) { c.add_conductance(1, 0, 1.0); };
  auto commit = [](std::span<const double>, double) {};
  EXPECT_DEATH(stepper.step(1e-3, build, commit, 5), "depth above 4");
}

}  // namespace
}  // namespace fusko::mna
