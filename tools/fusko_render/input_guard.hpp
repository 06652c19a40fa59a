#pragma once
// fusko-render never writes over what it reads: OUT and --save-preset are
// refused when they are the same file as an input (through a hard or a
// symbolic link too), before anything is rendered.
#include <optional>
#include <string>

#include "fusko_render/options.hpp"

namespace fusko::render {

// The same file: the same device and inode where both exist, else the same
// path once links and dots are resolved.
bool same_file(const std::string& a, const std::string& b);

// Why the options would destroy an input (one line naming both), or nullopt.
std::optional<std::string> overwritten_input(const Options& o);

}  // namespace fusko::render
