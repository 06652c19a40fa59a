#pragma once
// The x86-64 instruction-set level (1 to 4) the processor and the operating
// system can run, from CPUID and XCR0. The probe is an interface so that the
// decision can be checked against any processor, not only this one.
#include <cstdint>

namespace fusko::loader {

struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuProbe {
public:
  virtual ~CpuProbe() = default;
  virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const noexcept = 0;
  // XCR0 by XGETBV; only called when CPUID reports OSXSAVE (the instruction faults otherwise).
  virtual std::uint64_t xcr0() const noexcept = 0;
};

// The processor this code runs on.
const CpuProbe& hardware_cpu() noexcept;

// Level 1 to 4; the first missing feature decides. Leaves beyond the maximum
// the processor reports are never read.
int processor_level(const CpuProbe& cpu) noexcept;

}  // namespace fusko::loader
