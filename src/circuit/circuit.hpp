#pragma once
// Circuit: a flat list of current-defined elements between numbered nodes, as a
// device model rebuilds it on every time step. Node 0 is ground; nodes 1..n are
// the unknowns.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/require.hpp"

namespace fusko::mna {

using Node = std::uint16_t;
inline constexpr std::uint32_t kMaxNode = 0xFFFF;

enum class ElementKind : std::uint8_t { Conductance, Bjt, CurrentSource };

// One element as a small tagged value (32 bytes, two per cache line).
//   Conductance:   node = {a, b, -}, value = {g, -, -}           current g·(V(a)−V(b)) from a to b
//   Bjt:           node = {c, b, e}, value = {is, beta_f, beta_r}, npn true = NPN, false = PNP
//   CurrentSource: node = {a, b, -}, value = {i, -, -}           current i out of b into a
struct Element {
  ElementKind kind = ElementKind::Conductance;
  bool npn = false;
  Node node[3] = {0, 0, 0};
  double value[3] = {0.0, 0.0, 0.0};

  [[nodiscard]] static Element conductance(std::uint32_t a, std::uint32_t b, double g) noexcept {
    return {ElementKind::Conductance, false, {checked(a), checked(b), 0}, {g, 0.0, 0.0}};
  }
  [[nodiscard]] static Element bjt(bool npn, std::uint32_t c, std::uint32_t b, std::uint32_t e,
                                   double is, double beta_f, double beta_r) noexcept {
    return {ElementKind::Bjt, npn, {checked(c), checked(b), checked(e)}, {is, beta_f, beta_r}};
  }
  [[nodiscard]] static Element current_source(std::uint32_t a, std::uint32_t b, double i) noexcept {
    return {ElementKind::CurrentSource, false, {checked(a), checked(b), 0}, {i, 0.0, 0.0}};
  }

 private:
  static Node checked(std::uint32_t node) noexcept {
    FUSKO_REQUIRE(node <= kMaxNode, "element node number does not fit a node field");
    return static_cast<Node>(node);
  }
};
static_assert(sizeof(Element) == 32, "Element is meant to stay half a cache line");

struct Circuit {
  std::vector<Element> elements;  // in append order; reserve once, clear() keeps the storage
  std::uint32_t nodes = 0;        // n, the number of unknowns

  Circuit() = default;
  Circuit(std::uint32_t node_count, std::size_t element_capacity) : nodes(node_count) {
    elements.reserve(element_capacity);
  }

  void clear() noexcept { elements.clear(); }
  void add(const Element& element) noexcept { elements.push_back(element); }
  void add_conductance(std::uint32_t a, std::uint32_t b, double g) noexcept {
    elements.push_back(Element::conductance(a, b, g));
  }
  void add_bjt(bool npn, std::uint32_t c, std::uint32_t b, std::uint32_t e, double is,
               double beta_f, double beta_r) noexcept {
    elements.push_back(Element::bjt(npn, c, b, e, is, beta_f, beta_r));
  }
  void add_current_source(std::uint32_t a, std::uint32_t b, double i) noexcept {
    elements.push_back(Element::current_source(a, b, i));
  }
  // A voltage source V behind resistance R from ground to node a, as its Norton pair.
  void add_voltage_source(std::uint32_t a, double volts, double ohms) noexcept {
    add_conductance(a, 0, 1.0 / ohms);
    add_current_source(a, 0, volts / ohms);
  }
};

// V(node) from a solution vector: x[node − 1], and 0 V for ground.
[[nodiscard]] inline double node_voltage(std::span<const double> x, std::uint32_t node) noexcept {
  FUSKO_REQUIRE(node <= x.size(), "node number above the solution length");
  return node == 0 ? 0.0 : x[node - 1];
}

}  // namespace fusko::mna
