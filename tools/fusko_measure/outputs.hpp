#pragma once
// Everything measured written into one folder: CSV data, SVG figures and the
// attack/release table as Markdown. Returns the names of the files written,
// or the first file that could not be written.
#include <string>
#include <vector>

#include "clap_host/result.hpp"
#include "fusko_measure/measured.hpp"

namespace fusko::measure {

clap_host::Result<std::vector<std::string>> write_outputs(const std::string& folder, const Measured& m, const Names& n);

}  // namespace fusko::measure
