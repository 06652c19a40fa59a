#include "devices/photocell.hpp"

#include <cmath>

namespace fusko::devices {

CellConstants cell_constants(const CellRecord& p) noexcept {
  CellConstants k;
  k.light_floor = std::pow(1e-6, p[3]);
  const double p8 = p[8];
  k.knee4 = p8 * p8 * p8 * p8;
  k.threshold = p8 > 0.0;
  return k;
}

Brightening brightening(double i_ma, const CellRecord& p, const CellConstants& k) noexcept {
  if (!(i_ma > 0.0)) return {0.0, 0.0};
  const double i = i_ma;
  const double knee = p[6];
  const double den = i + knee;
  double g = i * i / den;
  double dg = (2.0 * i * knee + i * i) / (den * den);
  if (k.threshold) {
    // Below about p8 the LED hardly emits: g · i⁴/(i⁴ + p8⁴).
    const double i4 = i * i * i * i;
    const double s = i4 + k.knee4;
    const double t = i4 / s;
    const double dt = 4.0 * i * i * i * k.knee4 / (s * s);
    dg = dg * t + g * dt;
    g *= t;
  }
  return {g, dg};
}

LightDrive light_drive(double g, const CellRecord& p, const CellConstants& k) noexcept {
  PowMemo power;
  return light_drive(g, p, k, power);
}

LightDrive light_drive(double g, const CellRecord& p, const CellConstants& k, PowMemo& pow_memo) noexcept {
  // A dark LED (the common case) needs no power: (0 + 1e-6)^p3 is the floor.
  if (g == 0.0) return {0.0, p[3] * k.light_floor / 1e-6};
  const double base = g + 1e-6;
  const double power = pow_memo(base, p[3]);
  return {power - k.light_floor, p[3] * power / base};
}

StateRate state_rate(double x, double l, const CellRecord& p) noexcept {
  PowMemo sens_power, recovery_power;
  return state_rate(x, l, p, state_powers(x, p, sens_power, recovery_power));
}

}  // namespace fusko::devices
