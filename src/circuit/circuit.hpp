#pragma once
// Circuit: a flat list of current-defined elements between numbered nodes, as a
// device model rebuilds it on every time step. Node 0 is ground; nodes 1..n are
// the unknowns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "util/require.hpp"

namespace fusko::mna {

using Node = std::uint16_t;
inline constexpr std::uint32_t kMaxNode = 0xFFFF;

enum class ElementKind : std::uint8_t { Conductance, Bjt, CurrentSource };

[[nodiscard]] inline Node to_node(std::uint32_t k) noexcept {
  FUSKO_REQUIRE(k <= kMaxNode, "element node number does not fit a node field");
  return static_cast<Node>(k);
}

// One element as a small tagged value (32 bytes, two per cache line).
//   Conductance:   node = {a, b, -}, value = {g, -, -}           current g·(V(a)−V(b)) from a to b
//   Bjt:           node = {c, b, e}, value = {is, beta_f, beta_r}, npn true = NPN, false = PNP
//   CurrentSource: node = {a, b, -}, value = {i, -, -}           current i out of b into a
struct Element {
  ElementKind kind = ElementKind::Conductance;
  bool npn = false;
  Node node[3] = {0, 0, 0};
  double value[3] = {0.0, 0.0, 0.0};

  Element() = default;
  Element(ElementKind k, bool is_npn, std::uint32_t n0, std::uint32_t n1, std::uint32_t n2, double v0,
          double v1, double v2) noexcept
      : kind(k), npn(is_npn), node{to_node(n0), to_node(n1), to_node(n2)}, value{v0, v1, v2} {}

  [[nodiscard]] static Element conductance(std::uint32_t a, std::uint32_t b, double g) noexcept {
    return {ElementKind::Conductance, false, a, b, 0, g, 0.0, 0.0};
  }
  [[nodiscard]] static Element bjt(bool npn, std::uint32_t c, std::uint32_t b, std::uint32_t e,
                                   double is, double beta_f, double beta_r) noexcept {
    return {ElementKind::Bjt, npn, c, b, e, is, beta_f, beta_r};
  }
  [[nodiscard]] static Element current_source(std::uint32_t a, std::uint32_t b, double i) noexcept {
    return {ElementKind::CurrentSource, false, a, b, 0, i, 0.0, 0.0};
  }
};
static_assert(sizeof(Element) == 32, "Element is meant to stay half a cache line");

// The element storage of a Circuit: contiguous, reserved once, and clear() keeps
// the storage. Like a std::vector of Element, but its append is small enough to
// inline into a device model's per-sample rebuild (growth is out of line).
class ElementList {
 public:
  ElementList() = default;
  ElementList(const ElementList& other) { *this = other; }
  ElementList(ElementList&&) noexcept = default;
  ElementList& operator=(const ElementList& other) {
    if (this != &other) {
      if (capacity_ < other.size_) {
        data_ = std::make_unique<Element[]>(other.capacity_);
        capacity_ = other.capacity_;
      }
      std::copy(other.begin(), other.end(), data_.get());
      size_ = other.size_;
    }
    return *this;
  }
  ElementList& operator=(ElementList&&) noexcept = default;

  void reserve(std::size_t capacity);
  void clear() noexcept { size_ = 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] Element* data() noexcept { return data_.get(); }
  [[nodiscard]] const Element* data() const noexcept { return data_.get(); }
  [[nodiscard]] Element* begin() noexcept { return data_.get(); }
  [[nodiscard]] Element* end() noexcept { return data_.get() + size_; }
  [[nodiscard]] const Element* begin() const noexcept { return data_.get(); }
  [[nodiscard]] const Element* end() const noexcept { return data_.get() + size_; }
  Element& operator[](std::size_t k) noexcept {
    FUSKO_REQUIRE(k < size_, "element index out of range");
    return data_[k];
  }
  const Element& operator[](std::size_t k) const noexcept {
    FUSKO_REQUIRE(k < size_, "element index out of range");
    return data_[k];
  }

  // Written field by field in place: a temporary written that way and copied in
  // wide loads would stall on store forwarding, once per element per sample.
  void push_back(const Element& e) noexcept {
    append(e.kind, e.npn, e.node[0], e.node[1], e.node[2], e.value[0], e.value[1], e.value[2]);
  }
  void append(ElementKind kind, bool npn, Node n0, Node n1, Node n2, double v0, double v1,
              double v2) noexcept {
    if (size_ == capacity_) [[unlikely]] grow();
    Element& e = data_[size_++];
    e.kind = kind;
    e.npn = npn;
    e.node[0] = n0;
    e.node[1] = n1;
    e.node[2] = n2;
    e.value[0] = v0;
    e.value[1] = v1;
    e.value[2] = v2;
  }

 private:
  void grow() noexcept;

  std::unique_ptr<Element[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Circuit {
  ElementList elements;  // in append order; reserve once, clear() keeps the storage
  std::uint32_t nodes = 0;        // n, the number of unknowns

  Circuit() = default;
  Circuit(std::uint32_t node_count, std::size_t element_capacity) : nodes(node_count) {
    elements.reserve(element_capacity);
  }

  void clear() noexcept { elements.clear(); }
  void add(const Element& element) noexcept { elements.push_back(element); }
  void add_conductance(std::uint32_t a, std::uint32_t b, double g) noexcept {
    elements.append(ElementKind::Conductance, false, to_node(a), to_node(b), 0, g, 0.0, 0.0);
  }
  void add_bjt(bool npn, std::uint32_t c, std::uint32_t b, std::uint32_t e, double is,
               double beta_f, double beta_r) noexcept {
    elements.append(ElementKind::Bjt, npn, to_node(c), to_node(b), to_node(e), is, beta_f, beta_r);
  }
  void add_current_source(std::uint32_t a, std::uint32_t b, double i) noexcept {
    elements.append(ElementKind::CurrentSource, false, to_node(a), to_node(b), 0, i, 0.0, 0.0);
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
