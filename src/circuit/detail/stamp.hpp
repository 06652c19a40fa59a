#pragma once
// The element equations, written once against a small "target" interface so that
// the public checked assembly and the solver's padded, branch-free assembly share
// them. Target provides v(node), f(node, current) and j(row, col, conductance).
// assemble() applies them in list order; the solver applies the linear ones once
// per Newton call and the transistors once per iteration.
#include "circuit/assemble.hpp"
#include "circuit/circuit.hpp"

namespace fusko::mna {

namespace detail {

template <class Target>
inline void stamp_conductance_current(const Element& el, Target& t) noexcept {
  const Node a = el.node[0];
  const Node b = el.node[1];
  const double i = el.value[0] * (t.v(a) - t.v(b));
  t.f(a, i);
  t.f(b, -i);
}

template <class Target>
inline void stamp_conductance_jacobian(const Element& el, Target& t) noexcept {
  const Node a = el.node[0];
  const Node b = el.node[1];
  const double g = el.value[0];
  t.j(a, a, g);
  t.j(b, b, g);
  t.j(a, b, -g);
  t.j(b, a, -g);
}

template <class Target>
inline void stamp_current_source(const Element& el, Target& t) noexcept {
  const double i = el.value[0];
  t.f(el.node[0], -i);
  t.f(el.node[1], i);
}

template <class Target>
inline void stamp_bjt(const Element& el, Target& t) noexcept {
  const Node c = el.node[0];
  const Node b = el.node[1];
  const Node e = el.node[2];
  const double is = el.value[0];
  const double is_f = is / el.value[1];
  const double is_r = is / el.value[2];
  const double s = el.npn ? 1.0 : -1.0;
  const double vb = t.v(b);
  const double vbe = s * (vb - t.v(e));
  const double vbc = s * (vb - t.v(c));
  double ef_d = 0.0;
  double er_d = 0.0;
  const double ef = lexp(vbe / kThermalVoltage, ef_d);
  const double er = lexp(vbc / kThermalVoltage, er_d);

  const double ic = is * (ef - er) - is_r * (er - 1.0);
  const double ib = is_f * (ef - 1.0) + is_r * (er - 1.0);
  t.f(c, s * ic);
  t.f(b, s * ib);
  t.f(e, -(s * (ic + ib)));

  // Derivatives in the junction voltages (d1 = d/dvbe, d2 = d/dvbc). The emitter
  // current is −(Ic + Ib), so its row is exactly the negated sum of the other two.
  // The polarity s enters both the voltages and the currents and cancels here.
  const double efv = ef_d / kThermalVoltage;
  const double erv = er_d / kThermalVoltage;
  const double d1c = is * efv;
  const double d2c = -is * erv - is_r * erv;
  const double d1b = is_f * efv;
  const double d2b = is_r * erv;
  const double d1e = -(d1c + d1b);
  const double d2e = -(d2c + d2b);

  t.j(c, b, d1c + d2c);
  t.j(c, e, -d1c);
  t.j(c, c, -d2c);
  t.j(b, b, d1b + d2b);
  t.j(b, e, -d1b);
  t.j(b, c, -d2b);
  t.j(e, b, d1e + d2e);
  t.j(e, e, -d1e);
  t.j(e, c, -d2e);
}

template <class Target>
inline void stamp_elements(const Circuit& circuit, Target& t) noexcept {
  for (const Element& el : circuit.elements) {
    switch (el.kind) {
      case ElementKind::Conductance:
        stamp_conductance_current(el, t);
        stamp_conductance_jacobian(el, t);
        break;
      case ElementKind::CurrentSource:
        stamp_current_source(el, t);
        break;
      case ElementKind::Bjt:
        stamp_bjt(el, t);
        break;
    }
  }
}

// Aborts unless every node of `el` is at most n.
inline void require_nodes_in_range(const Element& el, std::uint32_t n) noexcept {
  const bool three = el.kind == ElementKind::Bjt;
  FUSKO_REQUIRE(el.node[0] <= n && el.node[1] <= n && (!three || el.node[2] <= n),
                "element node number above the circuit's node count");
}

}  // namespace detail
}  // namespace fusko::mna
