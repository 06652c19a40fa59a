// ZELK_SIMD: what it may name, and that it only ever lowers the level.
#include "loader/simd_level.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fusko::test::loader {
namespace {

using fusko::loader::usable_level;

struct Case {
  const char* fact;
  std::optional<std::string> value;
  int processor;
  int usable;
};

const Case cases[] = {
    {"unset keeps the processor's level", std::nullopt, 3, 3},
    {"\" V2 \" on a v3 processor gives v2 (trimmed, any case)", " V2 ", 3, 2},
    {"v4 on a v3 processor stays v3: never above the processor", "v4", 3, 3},
    {"x86-64-v1 gives v1", "x86-64-v1", 3, 1},
    {"X86-64-V2 gives v2 (the prefix in any case)", "X86-64-V2", 4, 2},
    {"a bare digit names its level", "2", 4, 2},
    {"x86-64-3 names level 3 after the prefix", "x86-64-3", 4, 3},
    {"base is v1", "base", 4, 1},
    {"x86-64 is v1", "x86-64", 4, 1},
    {"tabs and line ends are white space", "\tv1\n", 2, 1},
    {"Unicode white space counts too (no-break space, ideographic space)", "\u00a0v2\u3000", 4, 2},
    {"\"fast\" means nothing and is ignored", "fast", 3, 3},
    {"empty is ignored", "", 3, 3},
    {"only white space is ignored", "  \t ", 3, 3},
    {"v0 is no level", "v0", 3, 3},
    {"v5 is no level", "v5", 4, 4},
    {"a space inside is not trimmed", "v 1", 3, 3},
    {"the prefix alone is nothing", "x86-64-", 3, 3},
    {"text that is not valid UTF-8 is ignored", "v1\xff", 3, 3},
    {"an overlong encoding is not valid UTF-8", "\xc0\xa0v1", 3, 3},
    {"a meaningful value on a v1 processor cannot raise it", "v3", 1, 1},
};

TEST(LoaderSimdLevel, OverrideOnlyLowersTheProcessorLevel) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(usable_level(c.processor, c.value), c.usable);
  }
}

}  // namespace
}  // namespace fusko::test::loader
