#pragma once
// Independent measurements run side by side, each on a thread of its own
// (each opens its own host and plug-in instance there).
#include <functional>
#include <vector>

namespace fusko::measure {

void run_parallel(const std::vector<std::function<void()>>& jobs, unsigned threads);

}  // namespace fusko::measure
