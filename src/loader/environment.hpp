#pragma once
// Where the loader reads its environment variables; the tests substitute
// their own so that nothing depends on the test machine's settings.
#include <optional>
#include <string>

namespace fusko::loader {

class Environment {
public:
  virtual ~Environment() = default;
  // The variable's value, nothing when unset.
  virtual std::optional<std::string> get(const char* name) const = 0;
};

// The process's own environment.
const Environment& process_environment() noexcept;

}  // namespace fusko::loader
