#include "circuit/circuit.hpp"

namespace fusko::mna {

void ElementList::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto bigger = std::make_unique<Element[]>(capacity);
  std::copy(begin(), end(), bigger.get());
  data_ = std::move(bigger);
  capacity_ = capacity;
}

// Only reached when a model appends more than it reserved: the first step
// then allocates, later ones reuse the larger storage.
void ElementList::grow() noexcept { reserve(std::max<std::size_t>(8, 2 * capacity_)); }

}  // namespace fusko::mna
