#include "circuit/stepping.hpp"

namespace fusko::mna {

Stepper::Stepper(std::uint32_t nodes, std::size_t element_capacity, std::uint32_t iteration_limit)
    : max_iterations(iteration_limit),
      circuit_(nodes, element_capacity),
      workspace_(nodes),
      state_(nodes, 0.0),
      solution_(nodes, 0.0) {}

}  // namespace fusko::mna
