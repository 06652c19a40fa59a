// The processor level from CPUID and XCR0: each missing feature and each
// register state the operating system does not save lowers the level at the
// right step, and no leaf beyond the reported maximum is ever read.
#include "loader/cpu_level.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "loader_support.hpp"

namespace fusko::test::loader {
namespace {

using fusko::loader::processor_level;

struct Case {
  const char* fact;
  std::function<void(FakeCpu&)> change;
  int level;
};

void clear(std::uint32_t& reg, int bit) { reg &= ~(1u << bit); }

const Case cases[] = {
    {"an AVX-512 processor whose system saves all registers is v4", [](FakeCpu&) {}, 4},
    {"without SSSE3 it is v1", [](FakeCpu& c) { clear(c.leaf1.ecx, 9); }, 1},
    {"without SSE4.1 it is v1", [](FakeCpu& c) { clear(c.leaf1.ecx, 19); }, 1},
    {"without SSE4.2 it is v1", [](FakeCpu& c) { clear(c.leaf1.ecx, 20); }, 1},
    {"without POPCNT it is v1", [](FakeCpu& c) { clear(c.leaf1.ecx, 23); }, 1},
    {"without AVX it is v2", [](FakeCpu& c) { clear(c.leaf1.ecx, 28); }, 2},
    {"without AVX2 it is v2", [](FakeCpu& c) { clear(c.leaf7.ebx, 5); }, 2},
    {"without FMA it is v2", [](FakeCpu& c) { clear(c.leaf1.ecx, 12); }, 2},
    {"without BMI1 it is v2", [](FakeCpu& c) { clear(c.leaf7.ebx, 3); }, 2},
    {"without BMI2 it is v2", [](FakeCpu& c) { clear(c.leaf7.ebx, 8); }, 2},
    {"without F16C it is v2", [](FakeCpu& c) { clear(c.leaf1.ecx, 29); }, 2},
    {"without LZCNT it is v2", [](FakeCpu& c) { clear(c.extended1.ecx, 5); }, 2},
    {"without MOVBE it is v2", [](FakeCpu& c) { clear(c.leaf1.ecx, 22); }, 2},
    {"without AVX512F it is v3", [](FakeCpu& c) { clear(c.leaf7.ebx, 16); }, 3},
    {"without AVX512BW it is v3", [](FakeCpu& c) { clear(c.leaf7.ebx, 30); }, 3},
    {"without AVX512CD it is v3", [](FakeCpu& c) { clear(c.leaf7.ebx, 28); }, 3},
    {"without AVX512DQ it is v3", [](FakeCpu& c) { clear(c.leaf7.ebx, 17); }, 3},
    {"without AVX512VL it is v3", [](FakeCpu& c) { clear(c.leaf7.ebx, 31); }, 3},
    {"SSE state not saved (XCR0 bit 1) makes it v2", [](FakeCpu& c) { c.xcr0_value &= ~0x2u; }, 2},
    {"AVX state not saved (XCR0 bit 2) makes it v2", [](FakeCpu& c) { c.xcr0_value &= ~0x4u; }, 2},
    {"opmask state not saved (XCR0 bit 5) makes it v3", [](FakeCpu& c) { c.xcr0_value &= ~0x20u; }, 3},
    {"upper ZMM halves not saved (XCR0 bit 6) makes it v3", [](FakeCpu& c) { c.xcr0_value &= ~0x40u; }, 3},
    {"ZMM16-31 not saved (XCR0 bit 7) makes it v3", [](FakeCpu& c) { c.xcr0_value &= ~0x80u; }, 3},
    {"without OSXSAVE the wide registers do not count: v2", [](FakeCpu& c) { clear(c.leaf1.ecx, 27); }, 2},
    {"without XSAVE the wide registers do not count: v2", [](FakeCpu& c) { clear(c.leaf1.ecx, 26); }, 2},
    {"a maximum leaf of 6 hides leaf 7: v2", [](FakeCpu& c) { c.max_leaf = 6; }, 2},
    {"a maximum leaf of 0 hides leaf 1: v1", [](FakeCpu& c) { c.max_leaf = 0; }, 1},
    {"extended leaves up to 80000000h only: no LZCNT, v2", [](FakeCpu& c) { c.max_extended = 0x80000000u; }, 2},
    {"no extended leaves (another leaf's data at 80000000h): v2", [](FakeCpu& c) { c.max_extended = 0xD; }, 2},
};

TEST(LoaderCpuLevel, EachMissingFeatureLowersTheLevelAtItsStep) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    FakeCpu cpu = FakeCpu::of_level(4);
    c.change(cpu);
    EXPECT_EQ(processor_level(cpu), c.level);
    EXPECT_FALSE(cpu.xgetbv_faulted) << "XGETBV executed without OSXSAVE";
    for (const std::uint32_t leaf : cpu.leaves_read) {
      if (leaf == 0 || leaf == 0x80000000u) continue;  // the maxima themselves may always be asked
      const bool beyond = leaf < 0x80000000u ? leaf > cpu.max_leaf : leaf > cpu.max_extended;
      EXPECT_FALSE(beyond) << "read leaf " << std::hex << leaf << " beyond the reported maximum";
    }
  }
}

TEST(LoaderCpuLevel, EachPreparedLevelIsRecognised) {
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ(processor_level(FakeCpu::of_level(level)), level);
  }
}

TEST(LoaderCpuLevel, ThisProcessorAgreesWithTheCompilersOwnCheck) {
  // The compiler's run-time check also takes the saved register state into account.
  __builtin_cpu_init();
  const int expected = __builtin_cpu_supports("x86-64-v4")   ? 4
                       : __builtin_cpu_supports("x86-64-v3") ? 3
                       : __builtin_cpu_supports("x86-64-v2") ? 2
                                                             : 1;
  EXPECT_EQ(processor_level(fusko::loader::hardware_cpu()), expected);
}

}  // namespace
}  // namespace fusko::test::loader
