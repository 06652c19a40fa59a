#include "loader/cpu_level.hpp"

#if defined(_WIN32)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace fusko::loader {
namespace {

constexpr bool bit(std::uint32_t value, int n) noexcept { return ((value >> n) & 1u) != 0; }

#if defined(_WIN32)
// The compiler's intrinsics; XGETBV is compiled for this one function only,
// so the loader itself still runs on every x86-64 processor.
class HardwareCpu final : public CpuProbe {
public:
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const noexcept override {
    int r[4] = {};
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1]), static_cast<std::uint32_t>(r[2]),
            static_cast<std::uint32_t>(r[3])};
  }
  __attribute__((target("xsave"))) std::uint64_t xcr0() const noexcept override { return _xgetbv(0); }
};
#else
class HardwareCpu final : public CpuProbe {
public:
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) const noexcept override {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }
  std::uint64_t xcr0() const noexcept override {
    // Spelled as an instruction so that the loader itself needs no -mxsave:
    // it must run on every x86-64 processor.
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
    return (std::uint64_t{hi} << 32) | lo;
  }
};
#endif

constexpr std::uint32_t extended_base = 0x80000000u;

}  // namespace

const CpuProbe& hardware_cpu() noexcept {
  static const HardwareCpu cpu;
  return cpu;
}

int processor_level(const CpuProbe& cpu) noexcept {
  const std::uint32_t max_leaf = cpu.cpuid(0, 0).eax;
  if (max_leaf < 1) return 1;
  const CpuidRegisters l1 = cpu.cpuid(1, 0);
  const bool v2 = bit(l1.ecx, 9) && bit(l1.ecx, 19) && bit(l1.ecx, 20) && bit(l1.ecx, 23);
  if (!v2) return 1;

  // Wide registers count only when the operating system saves them.
  std::uint64_t xcr0 = 0;
  if (bit(l1.ecx, 26) && bit(l1.ecx, 27)) xcr0 = cpu.xcr0();
  const bool ymm_state = (xcr0 & 0x6u) == 0x6u;
  const bool zmm_state = ymm_state && (xcr0 & 0xE0u) == 0xE0u;

  const CpuidRegisters l7 = max_leaf >= 7 ? cpu.cpuid(7, 0) : CpuidRegisters{};
  // A processor without extended leaves answers with other data, so the
  // maximum must itself look like an extended leaf number.
  const std::uint32_t max_extended = cpu.cpuid(extended_base, 0).eax;
  const bool has_e1 = (max_extended & 0xFFFF0000u) == extended_base && max_extended >= extended_base + 1;
  const CpuidRegisters e1 = has_e1 ? cpu.cpuid(extended_base + 1, 0) : CpuidRegisters{};

  const bool avx = bit(l1.ecx, 28) && ymm_state;
  const bool avx2 = bit(l7.ebx, 5) && ymm_state;
  const bool fma = bit(l1.ecx, 12) && ymm_state;
  const bool v3 =
      avx && avx2 && fma && bit(l7.ebx, 3) && bit(l7.ebx, 8) && bit(l1.ecx, 29) && bit(e1.ecx, 5) && bit(l1.ecx, 22);
  if (!v3) return 2;

  const bool v4 =
      zmm_state && bit(l7.ebx, 16) && bit(l7.ebx, 30) && bit(l7.ebx, 28) && bit(l7.ebx, 17) && bit(l7.ebx, 31);
  return v4 ? 4 : 3;
}

}  // namespace fusko::loader
