#pragma once
// The engine's per-unknown work in pairs of doubles: its arithmetic is per
// element, so pairs give the very bits of one at a time.
#include "util/lanes.hpp"

namespace fusko::limiter {
namespace pairs = util::lanes;
}  // namespace fusko::limiter
