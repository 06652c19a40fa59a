#include "circuit/workspace.hpp"

#include "circuit/circuit.hpp"
#include "util/require.hpp"

namespace fusko::mna {

Workspace::Workspace(std::uint32_t nodes) : n_(nodes) {
  FUSKO_REQUIRE(nodes <= kMaxNode, "workspace node count above the largest node number");
  const std::size_t s = stride();
  storage_.assign(2 * s * s + 4 * s + nodes, 0.0);
}

}  // namespace fusko::mna
