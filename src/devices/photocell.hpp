#pragma once
// The photocell of the opto limiter: the LED's light output as a function of
// its current, the slow light state of the photoresistor that this light
// drives, and the resistance it presents. Plain functions of a cell record;
// the limiter circuit evaluates them per Newton iteration and the fast solver
// tabulates the light drive.
#include "devices/call_memo.hpp"
#include "devices/photocell_records.hpp"

namespace fusko::devices {

// Fixed parts of the photocell LED: series resistance and junction.
inline constexpr double cell_led_series = 3.0;      // ohm
inline constexpr double led_saturation = 1e-18;     // A
inline constexpr double led_nvt = 1.75 * 0.025852;  // V, n·Vt = 0.045241
inline constexpr double led_leak = 1e-9;            // S, across the junction

// Leak of the light state: negligible while stepping, firm for the operating
// point so that an unlit cell has a unique rest state.
inline constexpr double state_leak_step = 1e-12;
inline constexpr double state_leak_dc = 0.001;
// The light-state row is scaled to sit among the circuit's current rows.
inline constexpr double state_row_scale = 1e-6;

// What a record implies that does not change per evaluation.
struct CellConstants {
  double light_floor = 0.0;  // (1e-6)^p3
  double knee4 = 0.0;        // p8^4
  bool threshold = false;    // p8 > 0: the LED's drive is suppressed below p8
};
CellConstants cell_constants(const CellRecord& p) noexcept;

// Brightening drive g of an LED current i (mA), and dg/di; both 0 for i <= 0.
struct Brightening {
  double g;
  double dg_di;
};
Brightening brightening(double i_ma, const CellRecord& p, const CellConstants& k) noexcept;

// Light drive L = (g + 1e-6)^p3 − (1e-6)^p3 and dL/dg.
struct LightDrive {
  double l;
  double dl_dg;
};
LightDrive light_drive(double g, const CellRecord& p, const CellConstants& k) noexcept;
LightDrive light_drive(double g, const CellRecord& p, const CellConstants& k, PowMemo& power) noexcept;

// F(x, L) = p0·L·(p5 + x⁺)^p4 − p1·x⁺^p2, the rate the light state follows
// (dx/dt + k·x = F), with ∂F/∂x (0 for x <= 0) and ∂F/∂L.
struct StateRate {
  double f;
  double df_dx;
  double df_dl;
};
StateRate state_rate(double x, double l, const CellRecord& p) noexcept;
// The two powers F takes at x, (p5 + x⁺)^p4 and x⁺^p2 (0 for x <= 0), with
// x⁺ and p5 + x⁺. They do not depend on the light drive, so an evaluation
// makes them first, each remembered at the caller's site. Inline: the
// limiter evaluates them every iteration, mostly from the memos.
struct StatePowers {
  double xp;
  double sens_base;
  double sens;
  double recovery;
};
inline StatePowers state_powers(double x, const CellRecord& p, PowMemo& sens_power, PowMemo& recovery_power) noexcept {
  const double xp = x > 0.0 ? x : 0.0;
  const double sens_base = p[5] + xp;
  return {xp, sens_base, sens_power(sens_base, p[4]), xp > 0.0 ? recovery_power(xp, p[2]) : 0.0};
}
// F from the powers state_powers made for this x.
inline StateRate state_rate(double x, double l, const CellRecord& p, const StatePowers& powers) noexcept {
  StateRate r;
  r.f = p[0] * l * powers.sens - p[1] * powers.recovery;
  r.df_dl = p[0] * powers.sens;
  r.df_dx = x > 0.0 ? p[0] * p[4] * l * powers.sens / powers.sens_base - p[1] * p[2] * powers.recovery / powers.xp : 0.0;
  return r;
}

// Conductance of the photoresistor: dark 1/p7 plus the light state's share,
// scaled by the memory multiplier m.
inline double cell_conductance_at(double x, double m, const CellRecord& p) noexcept {
  return 1.0 / p[7] + 0.001 * m * (x > 0.0 ? x : 0.0);
}

}  // namespace fusko::devices
