#pragma once
// The nodal circuit engine `mna` in one include: circuit description, assembly,
// Newton solver and transient stepping.
#include "circuit/assemble.hpp"
#include "circuit/circuit.hpp"
#include "circuit/newton.hpp"
#include "circuit/stepping.hpp"
#include "circuit/workspace.hpp"
