#pragma once
// Damped Newton iteration with a dense, partially pivoted LU on a Circuit, and
// `solve`, the device models' entry point with its retry. Outcomes are values;
// the failure texts are formatted only on request.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "circuit/circuit.hpp"
#include "circuit/workspace.hpp"

namespace fusko::mna {

enum class NewtonStatus : std::uint8_t { Converged, NotConverged, Singular };

struct NewtonOutcome {
  NewtonStatus status = NewtonStatus::NotConverged;
  std::uint32_t column = 0;      // Singular: 0-based elimination column whose pivot was too small
  std::uint32_t iterations = 0;  // assemblies performed

  [[nodiscard]] bool converged() const noexcept { return status == NewtonStatus::Converged; }
};

inline constexpr double kPivotFloor = 1e-18;
inline constexpr double kRetryMaxStep = 0.08;          // V, clamp of the second attempt
inline constexpr std::uint32_t kRetryIterations = 800;
inline constexpr std::string_view kSingularText = "singulárna matica v stĺpci ";
inline constexpr std::string_view kNotConvergedText = "NR nekonvergovala";

// Iterates in place on x (circuit.nodes entries) from the x given, at most
// max_iterations times, clamping each component's step to ±max_step. A step or
// iterate that is not finite ends the iteration as NotConverged.
// Aborts on a negative max_step, a length mismatch or a node above circuit.nodes.
NewtonOutcome newton(const Circuit& circuit, std::span<double> x, std::uint32_t max_iterations,
                     double max_step, Workspace& workspace) noexcept;

struct SolveResult {
  NewtonStatus status = NewtonStatus::NotConverged;  // of the last attempt
  std::uint32_t column = 0;                          // Singular only
  std::uint32_t iterations = 0;                      // over both attempts
  std::uint8_t attempts = 0;                         // 1, or 2 after the retry

  [[nodiscard]] bool ok() const noexcept { return status == NewtonStatus::Converged; }

  // Writes the failure text (nothing on success) into `out`, truncated to fit and
  // not NUL-terminated, and returns the length of the whole text. Allocation-free.
  std::size_t format_message(std::span<char> out) const noexcept;
  // The same text as a string, for use off the audio path.
  [[nodiscard]] std::string message() const;
};

// x := x0, newton with max_iterations and a 1 V clamp; when that does not
// converge, x := x0 again and newton with 800 iterations and a 0.08 V clamp.
// x0 may alias x. After a failure x holds the last attempt's iterate.
SolveResult solve(const Circuit& circuit, std::span<const double> x0, std::uint32_t max_iterations,
                  Workspace& workspace, std::span<double> x) noexcept;

}  // namespace fusko::mna
