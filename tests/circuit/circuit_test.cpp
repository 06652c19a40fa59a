// The element list: append order, storage kept across clear(), growth past the
// reserve, and independent copies (models are built off the audio thread and
// moved in).
#include <gtest/gtest.h>

#include <vector>

#include "circuit/circuit.hpp"
#include "support/alloc_guard.hpp"

namespace fusko::mna {
namespace {

TEST(MnaCircuit, ElementsKeepTheirOrderAndFields) {
  Circuit c(5, 2);
  c.add_conductance(1, 2, 0.5);
  c.add_bjt(false, 3, 4, 5, 1e-14, 120.0, 4.0);
  c.add_current_source(2, 0, 1e-3);  // past the reserve of two
  ASSERT_EQ(c.elements.size(), 3u);
  EXPECT_GE(c.elements.capacity(), 3u);
  const Element& q = c.elements[1];
  EXPECT_EQ(q.kind, ElementKind::Bjt);
  EXPECT_FALSE(q.npn);
  EXPECT_EQ(q.node[0], 3);
  EXPECT_EQ(q.node[1], 4);
  EXPECT_EQ(q.node[2], 5);
  EXPECT_EQ(q.value[0], 1e-14);
  EXPECT_EQ(q.value[1], 120.0);
  EXPECT_EQ(q.value[2], 4.0);
  EXPECT_EQ(c.elements[0].kind, ElementKind::Conductance);
  EXPECT_EQ(c.elements[0].value[0], 0.5);
  EXPECT_EQ(c.elements[2].kind, ElementKind::CurrentSource);
  EXPECT_EQ(c.elements[2].node[0], 2);
}

TEST(MnaCircuit, ClearKeepsTheStorageSoRebuildsAllocateNothing) {
  Circuit c(3, 24);
  const Element* storage = c.elements.data();
  fusko::test::AllocGuard guard;
  for (int step = 0; step < 100; ++step) {
    c.clear();
    for (int k = 0; k < 8; ++k) {
      c.add_conductance(1, 2, 1.0);
      c.add_current_source(3, 0, 1.0);
      c.add_bjt(true, 1, 2, 3, 1e-14, 100.0, 5.0);
    }
  }
  EXPECT_EQ(guard.counts().total(), 0u);
  EXPECT_EQ(c.elements.size(), 24u);
  EXPECT_EQ(c.elements.data(), storage);
}

TEST(MnaCircuit, CopiesAreIndependent) {
  Circuit a(2, 4);
  a.add_conductance(1, 2, 1.0);
  Circuit b = a;
  b.elements[0].value[0] = 2.0;
  b.add_current_source(1, 0, 1.0);
  EXPECT_EQ(a.elements.size(), 1u);
  EXPECT_EQ(a.elements[0].value[0], 1.0);
  ASSERT_EQ(b.elements.size(), 2u);
  EXPECT_EQ(b.nodes, 2u);
  a = b;
  EXPECT_EQ(a.elements.size(), 2u);
  EXPECT_EQ(a.elements[0].value[0], 2.0);
  EXPECT_NE(a.elements.data(), b.elements.data());
}

TEST(MnaCircuitDeath, OutOfRangeNodesAndIndicesAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Circuit c(1, 1);
  EXPECT_DEATH(c.add_conductance(70000, 0, 1.0), "does not fit a node field");
  EXPECT_DEATH((void)c.elements[0], "element index out of range");
  const std::vector<double> x{1.0};
  EXPECT_DEATH((void)node_voltage(x, 2), "above the solution length");
}

}  // namespace
}  // namespace fusko::mna
