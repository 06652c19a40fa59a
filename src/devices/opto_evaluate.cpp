// The opto limiter's device equations: residual rows (currents leaving each
// node, in amperes; the light state's row scaled into that range) and their
// Jacobian, component by component in list order. Every component writes
// every Jacobian position it can ever touch, even with a zero, so that the
// recorded pattern holds the entries of saturated and clamped states too.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "devices/elementary.hpp"
#include "devices/opto_limiter.hpp"
#include "devices/opto_stamps.hpp"

namespace fusko::devices {

namespace {

using opto::none;

constexpr double vt = 0.025852;  // V, every junction of the circuit

struct TransistorParams {
  double sign;  // +1 NPN, −1 PNP
  double is, beta_f, beta_r, early, ise, ne;
};
constexpr TransistorParams pnp{-1.0, 1e-14, 480.0, 5.0, 40.0, 8e-15, 1.5};
constexpr TransistorParams npn{+1.0, 7e-15, 520.0, 5.0, 60.0, 6e-15, 1.5};

constexpr double comparator_sink = 0.008;        // A per unit of (1 + t) · w: up to 16 mA
constexpr double comparator_gain = 2000.0;       // 1/V, before the homotopy factor
constexpr double comparator_output_scale = 0.08; // V
constexpr double comparator_capacitance = 5e-12; // F to ground, backward Euler
constexpr double saturated = 22.0;               // |argument| from which tanh is taken as ±1

constexpr double opamp_conductance = 1e-6;       // internal node
constexpr double opamp_capacitance = 1.06e-9;
constexpr double opamp_transconductance = 0.1;
constexpr double opamp_clamp = 40.0;             // V, soft clamp of the internal node
constexpr double opamp_clamp_gain = 0.0005;
constexpr double opamp_swing = 13.5;             // V, output saturation
constexpr double opamp_output_resistance = 30.0;

constexpr double led_series = 3.0;               // ohm, both LEDs (same as the photocell's)

inline std::size_t at(std::int8_t k) noexcept { return static_cast<std::size_t>(k); }

// The junction slot of each component's first junction, in evaluation order.
constexpr std::array<std::size_t, opto::component_count> first_junction = [] {
  std::array<std::size_t, opto::component_count> first{};
  std::size_t next = 0;
  for (std::size_t c = 0; c < opto::component_count; ++c) {
    first[c] = next;
    next += opto::junction_count(opto::components[c].kind);
  }
  return first;
}();
static_assert(first_junction.back() + opto::junction_count(opto::components.back().kind) <= JunctionSlots::count);

// tanh that is exactly ±1 from |z| >= 22, with its derivative.
struct Tanh {
  double t;
  double dt;
};
inline Tanh saturating_tanh(double z, CallMemo<1>& memo) noexcept {
  if (z >= saturated) return {1.0, 0.0};
  if (z <= -saturated) return {-1.0, 0.0};
  const double t = memo(z, [](double a) { return tanh_by_exp(a); });
  return {t, 1.0 - t * t};
}

// ln(1 + e^z) and the logistic function; below −36 both equal e^z to double
// precision, and below −60 they are 0 to it: the clamp's terms (0.0005 · e^z)
// then vanish against the op-amp row's own terms, which the rounding of those
// terms already exceeds by many orders.
struct Softplus {
  double sp;
  double sigma;
};
inline Softplus softplus(double z) noexcept {
  if (z < -60.0) return {0.0, 0.0};
  if (z > 30.0) return {z, 1.0 / (1.0 + std::exp(-z))};
  const double e = std::exp(z);
  if (z < -36.0) return {e, e};
  return {std::log1p(e), e / (1.0 + e)};
}

}  // namespace

template <const opto::Topology& T, std::size_t S>
void OptoLimiter::copy_linear_jacobian() noexcept {
  if (linear_jacobian_stale_) {
    jac.copy_from(linear_terms_.jacobian());
    linear_jacobian_stale_ = false;
    return;
  }
  // Only the devices' stamps change an entry, so only theirs go back to the
  // linear part; and a Newton call's solve reads only the rows of its set,
  // so the others may stay stale until a call reads them.
  static constexpr const auto& positions = opto::set_device_positions<T, S>;
  const double* const from = linear_terms_.jacobian().data();
  double* const to = jac.data();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((to[positions[I]] = from[positions[I]]), ...);
  }(std::make_index_sequence<positions.size()>{});
}

template <const opto::Topology& T>
void OptoLimiter::copy_linear_jacobian_rows() noexcept {
  if (linear_jacobian_stale_ || recording) {
    jac.copy_from(linear_terms_.jacobian());
    linear_jacobian_stale_ = false;
    return;
  }
  if (call_set.empty()) {
    copy_linear_jacobian<T, opto::whole_set>();
    return;
  }
  static constexpr const opto::DevicePositions& all = opto::device_positions_of<T>;
  const double* const from = linear_terms_.jacobian().data();
  double* const to = jac.data();
  for (const std::size_t k : call_set) {
    for (std::size_t t = all.row_start[k]; t < all.row_start[k + 1]; ++t) to[all.position[t]] = from[all.position[t]];
  }
}

void OptoLimiter::evaluate(std::span<const double> xs, bool dc, bool with_jacobian) noexcept {
  if (settings_.fixed_dividers) {
    evaluate_in<opto::fixed_divider_topology>(xs, dc, with_jacobian);
  } else {
    evaluate_in<opto::free_divider_topology>(xs, dc, with_jacobian);
  }
}

template <const opto::Topology& T>
void OptoLimiter::evaluate_in(std::span<const double> xs, bool dc, bool with_jacobian) noexcept {
  xs_ = xs;
  constexpr std::size_t n_unknowns = T.unknowns;
  if (history_only && !with_jacobian) {
    if (dc) {
      evaluate_history<T, true>();
    } else {
      evaluate_history<T, false>();
    }
    return;
  }
  // The iterations of a Newton call, and its chord check, are compiled for
  // the call's set: an iteration on a solve set reads only the set's rows,
  // the linear terms of those rows and the components that write into them
  // (see opto::HeldComponents); the call's final evaluation writes the
  // others' history. Evaluations outside a call take the general path.
  const bool compiled = !dc && !recording && linear_cache_in_use_ && !call_set.empty();
  if (compiled && call_set.size() == n_unknowns) {
    if (with_jacobian) {
      evaluate_set<T, opto::whole_set, true>(xs);
    } else {
      evaluate_set<T, opto::whole_set, false>(xs);
    }
    return;
  }
  const std::size_t set = call_set.empty() ? max_held_sets : solve_set_index(call_set);
  const bool holding = with_jacobian && !dc && !recording && set < max_held_sets && call_set.size() < n_unknowns;
  if (holding && compiled) {
    switch (set) {
      case 0: evaluate_set<T, 0, true>(xs); return;
      case 1: evaluate_set<T, 1, true>(xs); return;
      case 2: evaluate_set<T, 2, true>(xs); return;
      case 3: evaluate_set<T, 3, true>(xs); return;
      case 4: evaluate_set<T, 4, true>(xs); return;
      default: break;
    }
  }
  static_assert(max_held_sets == 5, "one compiled evaluation per solve set");

  v_ = known_;
#pragma GCC unroll 25
  for (std::size_t n = 0; n < opto::node_count; ++n) {
    if (T.unknown_of_node[n] != none) v_[n] = xs[at(T.unknown_of_node[n])];
  }
  const opto::HeldComponents* const held = holding ? &opto::held_in_sets<T>[set] : nullptr;
  if (linear_cache_in_use_) {
    // (An iteration that holds components took evaluate_set above.)
    linear_terms_.residual<T>(xs, f);
    if (with_jacobian) copy_linear_jacobian_rows<T>();
  } else {
    std::fill_n(f.data(), n_unknowns, 0.0);
    if (with_jacobian) {
      jac.fill(0.0);
      stamp_resistors(net_, v_, f,
                      [this](std::int8_t r, std::int8_t c, double g) { add_jacobian_in<T>(at(r), at(c), g); });
    } else {
      stamp_resistors(net_, v_, f, [](std::int8_t, std::int8_t, double) {});
    }
  }
  struct RuntimeHeld {
    const opto::HeldComponents* held;
    [[nodiscard]] bool component(std::size_t c) const noexcept { return held != nullptr && held->component[c]; }
    [[nodiscard]] bool cell_light_read() const noexcept { return held == nullptr || held->cell_light_read; }
  };
  evaluate_devices<T>(RuntimeHeld{held}, f.data(), dc, with_jacobian);
}

template <const opto::Topology& T, std::size_t S, bool Jacobian>
void OptoLimiter::evaluate_set(std::span<const double> xs) noexcept {
  static constexpr const opto::HeldComponents& held = opto::held_in_sets<T>[S];
#pragma GCC unroll 25
  for (std::size_t n = 0; n < opto::node_count; ++n) {
    if (held.node_read[n]) v_[n] = T.known(n) ? known_[n] : xs[at(T.unknown_of_node[n])];
  }
  struct CompiledHeld {
    [[nodiscard]] static constexpr bool component(std::size_t c) noexcept { return held.component[c]; }
    [[nodiscard]] static constexpr bool cell_light_read() noexcept { return held.cell_light_read; }
  };
  if constexpr (S == opto::whole_set) {
    linear_terms_.residual_rows<T, S>(xs, f);
    if constexpr (Jacobian) copy_linear_jacobian<T, S>();
    evaluate_devices<T>(CompiledHeld{}, f.data(), false, Jacobian);
  } else {
    // A solve set's rows are summed in a local array, every index a
    // constant, so that they stay in registers and reach f once, where in f
    // each device's update would be a store and a reload. The rows outside
    // the set, which no one reads during the call, are left out of f.
    static constexpr const opto::SolveSet& rows = opto::compiled_sets_of<T>[S];
    std::array<double, T.unknowns> res{};
    linear_terms_.residual_rows<T, S>(xs, res);
    if constexpr (Jacobian) copy_linear_jacobian<T, S>();
    evaluate_devices<T>(CompiledHeld{}, res.data(), false, Jacobian);
    double* const out = f.data();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out[rows.unknowns[I]] = res[rows.unknowns[I]]), ...);
    }(std::make_index_sequence<rows.size>{});
  }
}

template <const opto::Topology& T, bool DC>
void OptoLimiter::evaluate_history() noexcept {
  // The companion models read their capacitors' terminals and the
  // comparators' outputs; the op-amps and the photocell read their internal
  // unknowns from xs_.
  static constexpr std::array<bool, opto::node_count> read = [] {
    std::array<bool, opto::node_count> nodes{};
    for (const opto::Component& c : opto::components) {
      if (c.kind == opto::Kind::capacitor) nodes[c.nodes[0]] = nodes[c.nodes[1]] = true;
      if (c.kind == opto::Kind::comparator) nodes[c.nodes[2]] = true;
    }
    return nodes;
  }();
#pragma GCC unroll 25
  for (std::size_t n = 0; n < opto::node_count; ++n) {
    if (read[n]) v_[n] = T.known(n) ? known_[n] : xs_[at(T.unknown_of_node[n])];
  }
#pragma GCC unroll 29
  for (std::size_t c = 0; c < opto::component_count; ++c) {
    switch (opto::components[c].kind) {
      case opto::Kind::capacitor: capacitor_state<T>(c, DC); break;
      case opto::Kind::comparator: comparator_state<T>(c, DC); break;
      case opto::Kind::opamp: opamp_state<T>(c, DC); break;
      case opto::Kind::photocell: photocell_state<T>(c, DC); break;
      default: break;
    }
  }
}

template <const opto::Topology& T, class Held>
void OptoLimiter::evaluate_devices(const Held& held, double* res, bool dc, bool with_jacobian) noexcept {
  junctions_.begin_evaluation();
  // The junctions' exponentials, the op-amps' tanh and the light state's
  // powers depend on x alone: made here back to back they overlap one
  // another, where each would otherwise wait its component's turn. The
  // junctions go in their evaluation order, as their slots require; the
  // components then take them from junction_exp_ and cell_powers_, and find
  // the tanh in their memos.
#pragma GCC unroll 29
  for (std::size_t c = 0; c < opto::component_count; ++c) {
    const opto::Kind kind = opto::components[c].kind;
    if (held.component(c)) {
      junctions_.skip(junction_count(kind));
      continue;
    }
    if (kind == opto::Kind::pnp || kind == opto::Kind::npn) {
      transistor_junctions<T>(c);
    } else if (kind == opto::Kind::led || kind == opto::Kind::photocell) {
      led_junction<T>(c);
    }
    if (kind == opto::Kind::opamp) {
      opamp_tanh<T>(c);
    } else if (kind == opto::Kind::photocell && held.cell_light_read()) {
      cell_powers_ = state_powers(xs_[at(T.first_internal[c]) + 1], settings_.cell, sens_pow_, recovery_pow_);
    }
  }
  // Unrolled, each component's kind is a constant and the switch disappears.
#pragma GCC unroll 29
  for (std::size_t c = 0; c < opto::component_count; ++c) {
    if (held.component(c)) continue;
    switch (opto::components[c].kind) {
      case opto::Kind::resistor:
      case opto::Kind::potentiometer: break;  // above
      case opto::Kind::capacitor: evaluate_capacitor<T>(c, res, dc, with_jacobian); break;
      case opto::Kind::comparator: evaluate_comparator<T>(c, res, dc, with_jacobian); break;
      case opto::Kind::pnp:
      case opto::Kind::npn: evaluate_transistor<T>(c, res, with_jacobian); break;
      case opto::Kind::led: evaluate_led_terms<T>(c, res, with_jacobian); break;
      case opto::Kind::opamp: evaluate_opamp<T>(c, res, dc, with_jacobian); break;
      case opto::Kind::photocell: evaluate_photocell<T>(c, res, dc, with_jacobian, held.cell_light_read()); break;
    }
  }

  // Sense amplifier: node 22 driven to sense_gain · V18 through 1 ohm.
  const std::int8_t rs = T.unknown_of_node[opto::sense];
  const std::int8_t ro = T.unknown_of_node[opto::output];
  res[at(rs)] += v_[opto::sense] - settings_.sense_gain * v_[opto::output];
  if (with_jacobian) {
    add_jacobian_in<T>(at(rs), at(rs), 1.0);
    add_jacobian_in<T>(at(rs), at(ro), -settings_.sense_gain);
  }
}

template <const opto::Topology& T>
OptoLimiter::CapacitorState OptoLimiter::capacitor_state(std::size_t c, bool dc) noexcept {
  const auto& nodes = opto::components[c].nodes;
  const std::size_t slot = at(T.history_slot[c]);
  const limiter::HistoryPair& past = history[slot];
  const double vc = v_[nodes[0]] - v_[nodes[1]];
  // Trapezoidal; the operating point carries no current.
  const double g = dc ? 0.0 : 2.0 * opto::components[c].value / h;
  const double i = dc ? 0.0 : (vc - past.v) * g - past.i;
  candidate_history[slot] = limiter::HistoryPair{vc, i};
  return {g, i};
}

template <const opto::Topology& T>
void OptoLimiter::evaluate_capacitor(std::size_t c, double* res, bool dc, bool jac_wanted) noexcept {
  const auto& rows = T.rows[c];
  const CapacitorState state = capacitor_state<T>(c, dc);
  const double g = state.g;
  const double i = state.i;
  if (rows[0] != none) res[at(rows[0])] += i;
  if (rows[1] != none) res[at(rows[1])] -= i;
  if (!jac_wanted) return;
  if (rows[0] != none) {
    add_jacobian_in<T>(at(rows[0]), at(rows[0]), g);
    if (rows[1] != none) add_jacobian_in<T>(at(rows[0]), at(rows[1]), -g);
  }
  if (rows[1] != none) {
    add_jacobian_in<T>(at(rows[1]), at(rows[1]), g);
    if (rows[0] != none) add_jacobian_in<T>(at(rows[1]), at(rows[0]), -g);
  }
}

OptoLimiter::CapacitorState OptoLimiter::backward_euler_state(std::int8_t slot, double v, double capacitance,
                                                               bool dc) noexcept {
  const double gc = dc ? 0.0 : capacitance / h;
  const double ic = gc * (v - history[at(slot)].v);
  candidate_history[at(slot)] = limiter::HistoryPair{v, ic};
  return {gc, ic};
}

template <const opto::Topology& T>
OptoLimiter::CapacitorState OptoLimiter::comparator_state(std::size_t c, bool dc) noexcept {
  return backward_euler_state(T.history_slot[c], v_[opto::components[c].nodes[2]], comparator_capacitance, dc);
}

template <const opto::Topology& T>
void OptoLimiter::evaluate_comparator(std::size_t c, double* res, bool dc, bool jac_wanted) noexcept {
  const auto& nodes = opto::components[c].nodes;
  const auto& rows = T.rows[c];
  const auto read = [&](std::uint8_t node) { return v_[node] + (node == opto::detector_in ? offset : 0.0); };
  const double gain = comparator_gain * homotopy;
  const Tanh t = saturating_tanh(gain * (read(nodes[1]) - read(nodes[0])), tanh_memo_[c][0]);
  const double vo = v_[nodes[2]];
  const Tanh w = saturating_tanh(vo / comparator_output_scale, tanh_memo_[c][1]);
  const double sink = comparator_sink * (1.0 + t.t) * w.t;
  const auto [gc, ic] = comparator_state<T>(c, dc);

  const std::int8_t ro = rows[2];
  if (ro == none) return;
  res[at(ro)] += sink + ic;
  if (!jac_wanted) return;
  add_jacobian_in<T>(at(ro), at(ro), comparator_sink * (1.0 + t.t) * w.dt / comparator_output_scale + gc);
  const double d_in = comparator_sink * w.t * gain * t.dt;
  if (rows[1] != none) add_jacobian_in<T>(at(ro), at(rows[1]), d_in);
  if (rows[0] != none) add_jacobian_in<T>(at(ro), at(rows[0]), -d_in);
}

template <const opto::Topology& T>
void OptoLimiter::transistor_junctions(std::size_t c) noexcept {
  const TransistorParams& p = opto::components[c].kind == opto::Kind::pnp ? pnp : npn;
  const auto& nodes = opto::components[c].nodes;
  const double s = p.sign;
  const double vbe = s * (v_[nodes[1]] - v_[nodes[2]]);
  const double vbc = s * (v_[nodes[1]] - v_[nodes[0]]);
  JunctionExp* const e = junction_exp_.data() + first_junction[c];
  e[0] = junctions_.next(vbe, vt, p.is, phase, reiterate);
  e[1] = junctions_.next(vbc, vt, p.is, phase, reiterate);
  e[2] = junctions_.next(vbe, p.ne * vt, p.ise, phase, reiterate);
}

template <const opto::Topology& T>
void OptoLimiter::led_junction(std::size_t c) noexcept {
  const double vj = xs_[at(T.first_internal[c])];
  const double vk = v_[opto::components[c].nodes[1]];
  junction_exp_[first_junction[c]] = junctions_.next(vj - vk, led_nvt, led_saturation, phase, reiterate);
}

template <const opto::Topology& T>
void OptoLimiter::evaluate_transistor(std::size_t c, double* res, bool jac_wanted) noexcept {
  const TransistorParams& p = opto::components[c].kind == opto::Kind::pnp ? pnp : npn;
  const auto& nodes = opto::components[c].nodes;
  const auto& rows = T.rows[c];  // c, b, e
  const double s = p.sign;
  const double vbe = s * (v_[nodes[1]] - v_[nodes[2]]);
  const double vbc = s * (v_[nodes[1]] - v_[nodes[0]]);

  const JunctionExp ef = junction_exp_[first_junction[c]];
  const JunctionExp er = junction_exp_[first_junction[c] + 1];
  const double nvt_l = p.ne * vt;
  const JunctionExp el = junction_exp_[first_junction[c] + 2];
  const double i_f = p.is * (ef.e - 1.0), g_f = p.is * ef.de / vt;
  const double i_r = p.is * (er.e - 1.0), g_r = p.is * er.de / vt;
  const double i_l = p.ise * (el.e - 1.0), g_l = p.ise * el.de / nvt_l;

  // Early effect on the transport current, clamped (and then flat) at 0.1.
  const double q_raw = 1.0 - vbc / p.early;
  const bool clamped = !(q_raw > 0.1);
  const double q = clamped ? 0.1 : q_raw;
  const double dq = clamped ? 0.0 : -1.0 / p.early;

  const double ic = (i_f - i_r) * q - i_r / p.beta_r + 1e-12 * (vbe - vbc);
  const double ib = i_f / p.beta_f + i_r / p.beta_r + i_l + 1e-12 * (vbe + vbc);
  const double ie = -(ic + ib);
  const std::array<double, 3> out{s * ic, s * ib, s * ie};
  for (std::size_t t = 0; t < 3; ++t) {
    if (rows[t] != none) res[at(rows[t])] += out[t];
  }
  if (!jac_wanted) return;

  const double dic_dbe = g_f * q + 1e-12;
  const double dic_dbc = -g_r * q + (i_f - i_r) * dq - g_r / p.beta_r - 1e-12;
  const double dib_dbe = g_f / p.beta_f + g_l + 1e-12;
  const double dib_dbc = g_r / p.beta_r + 1e-12;
  // d(s·I)/dV for V = Vc, Vb, Ve (s² = 1): Vbe = s(Vb − Ve), Vbc = s(Vb − Vc).
  const std::array<double, 3> dic{-dic_dbc, dic_dbe + dic_dbc, -dic_dbe};
  const std::array<double, 3> dib{-dib_dbc, dib_dbe + dib_dbc, -dib_dbe};
  for (std::size_t col = 0; col < 3; ++col) {
    if (rows[col] == none) continue;
    const std::size_t k = at(rows[col]);
    if (rows[0] != none) add_jacobian_in<T>(at(rows[0]), k, dic[col]);
    if (rows[1] != none) add_jacobian_in<T>(at(rows[1]), k, dib[col]);
    if (rows[2] != none) add_jacobian_in<T>(at(rows[2]), k, -(dic[col] + dib[col]));
  }
}

template <const opto::Topology& T>
OptoLimiter::LedCurrent OptoLimiter::evaluate_led_terms(std::size_t c, double* res, bool jac_wanted) noexcept {
  const auto& nodes = opto::components[c].nodes;
  const auto& rows = T.rows[c];  // anode, cathode, …, junction at 2 + (photocell: 4)
  const std::int8_t ra = rows[0];
  const std::int8_t rk = rows[1];
  const std::size_t j = at(T.first_internal[c]);
  const double va = v_[nodes[0]];
  const double vk = v_[nodes[1]];
  const double vj = xs_[j];

  const double i_series = (va - vj) / led_series;
  const JunctionExp e = junction_exp_[first_junction[c]];
  const double i = led_saturation * (e.e - 1.0) + led_leak * (vj - vk);
  const double g = led_saturation * e.de / led_nvt + led_leak;
  if (ra != none) res[at(ra)] += i_series;
  res[j] += i - i_series;
  if (rk != none) res[at(rk)] -= i;
  if (jac_wanted) {
    constexpr double gs = 1.0 / led_series;
    if (ra != none) {
      add_jacobian_in<T>(at(ra), at(ra), gs);
      add_jacobian_in<T>(at(ra), j, -gs);
      add_jacobian_in<T>(j, at(ra), -gs);
    }
    add_jacobian_in<T>(j, j, gs + g);
    if (rk != none) {
      add_jacobian_in<T>(j, at(rk), -g);
      add_jacobian_in<T>(at(rk), j, -g);
      add_jacobian_in<T>(at(rk), at(rk), g);
    }
  }
  return {i, g};
}

template <const opto::Topology& T>
OptoLimiter::CapacitorState OptoLimiter::opamp_state(std::size_t c, bool dc) noexcept {
  return backward_euler_state(T.history_slot[c], xs_[at(T.first_internal[c])], opamp_capacitance, dc);
}

template <const opto::Topology& T>
double OptoLimiter::opamp_tanh(std::size_t c) noexcept {
  const double v = xs_[at(T.first_internal[c])];
  return tanh_memo_[c][0](v / opamp_swing, [](double a) { return tanh_by_exp(a); });
}

template <const opto::Topology& T>
void OptoLimiter::evaluate_opamp(std::size_t c, double* res, bool dc, bool jac_wanted) noexcept {
  const auto& nodes = opto::components[c].nodes;
  const auto& rows = T.rows[c];  // in+, in−, out
  const std::size_t k = at(T.first_internal[c]);
  const double v = xs_[k];
  const auto [gc, ic] = opamp_state<T>(c, dc);

  const Softplus hi = softplus(2.0 * (v - opamp_clamp));
  const Softplus lo = softplus(2.0 * (-opamp_clamp - v));
  res[k] += opamp_conductance * v + ic + opamp_clamp_gain * (hi.sp - lo.sp) -
          opamp_transconductance * (v_[nodes[0]] - v_[nodes[1]]);
  const double th = opamp_tanh<T>(c);
  const std::int8_t ro = rows[2];
  if (ro != none) res[at(ro)] += (v_[nodes[2]] - opamp_swing * th) / opamp_output_resistance;
  if (!jac_wanted) return;
  add_jacobian_in<T>(k, k, opamp_conductance + gc + 2.0 * opamp_clamp_gain * (hi.sigma + lo.sigma));
  if (rows[0] != none) add_jacobian_in<T>(k, at(rows[0]), -opamp_transconductance);
  if (rows[1] != none) add_jacobian_in<T>(k, at(rows[1]), opamp_transconductance);
  if (ro != none) {
    add_jacobian_in<T>(at(ro), at(ro), 1.0 / opamp_output_resistance);
    add_jacobian_in<T>(at(ro), k, -(1.0 - th * th) / opamp_output_resistance);
  }
}

template <const opto::Topology& T>
double OptoLimiter::photocell_state(std::size_t c, bool dc) noexcept {
  const double xv = xs_[at(T.first_internal[c]) + 1];
  const std::size_t slot = at(T.history_slot[c]);
  const double d = dc ? 0.0 : (xv - history[slot].v) * 2.0 / h - history[slot].i;
  candidate_history[slot] = limiter::HistoryPair{xv, d};
  return d;
}

template <const opto::Topology& T>
void OptoLimiter::evaluate_photocell(std::size_t c, double* res, bool dc, bool jac_wanted, bool light_wanted) noexcept {
  const auto& nodes = opto::components[c].nodes;
  const auto& rows = T.rows[c];  // LED anode, LED cathode, A, B
  const LedCurrent led = evaluate_led_terms<T>(c, res, jac_wanted);
  cell_led_current_ = led.i;
  // The driver's own sets: the light and the photoresistor enter no row they
  // read, and the call's final evaluation writes the cell's history.
  if (!light_wanted) return;

  // Light drive from the LED current (mA), or frozen by the fast solver.
  const CellRecord& p = settings_.cell;
  double light = frozen_drive;
  double dlight_di = 0.0;
  if (std::isnan(frozen_drive)) {
    // With the driver held the LED current repeats to the bit from iteration
    // to iteration, and so does its light.
    const std::uint64_t key = std::bit_cast<std::uint64_t>(led.i);
    if (!light_memo_.valid || light_memo_.current != key) {
      const Brightening b = brightening(1000.0 * led.i, p, cell_constants_);
      const LightDrive l = light_drive(b.g, p, cell_constants_, light_pow_);
      light_memo_ = LightMemo{key, true, l.l, l.dl_dg * b.dg_di};
    }
    light = light_memo_.light;
    dlight_di = light_memo_.dlight_di;
  }
  const std::size_t kx = at(T.first_internal[c]) + 1;
  const double xv = xs_[kx];
  const StateRate rate = state_rate(xv, light, p, cell_powers_);

  const double leak = dc ? state_leak_dc : state_leak_step;
  const double d = photocell_state<T>(c, dc);
  res[kx] += state_row_scale * (leak * xv + d - rate.f);

  const double g = cell_conductance_at(xv, memory_multiplier_, p);
  const double vab = v_[nodes[2]] - v_[nodes[3]];
  const std::int8_t ra = rows[2];
  const std::int8_t rb = rows[3];
  if (ra != none) res[at(ra)] += g * vab;
  if (rb != none) res[at(rb)] -= g * vab;
  if (!jac_wanted) return;

  add_jacobian_in<T>(kx, kx, state_row_scale * ((dc ? 0.0 : 2.0 / h) + leak - rate.df_dx));
  const double coupling = state_row_scale * 1000.0 * rate.df_dl * dlight_di * led.g;
  const std::size_t kj = kx - 1;
  add_jacobian_in<T>(kx, kj, -coupling);
  if (rows[1] != none) add_jacobian_in<T>(kx, at(rows[1]), coupling);
  const double dg_dx = xv > 0.0 ? 0.001 * memory_multiplier_ * vab : 0.0;
  if (ra != none) {
    add_jacobian_in<T>(at(ra), at(ra), g);
    if (rb != none) add_jacobian_in<T>(at(ra), at(rb), -g);
    add_jacobian_in<T>(at(ra), kx, dg_dx);
  }
  if (rb != none) {
    add_jacobian_in<T>(at(rb), at(rb), g);
    if (ra != none) add_jacobian_in<T>(at(rb), at(ra), -g);
    add_jacobian_in<T>(at(rb), kx, -dg_dx);
  }
}

}  // namespace fusko::devices
