// Name cleaning and the Unicode rules under it: what a typed name becomes as
// a file name.
#include <gtest/gtest.h>

#include <string>

#include "editor/preset_name.hpp"
#include "editor/unicode.hpp"

namespace fusko::editor {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(PresetName, CleaningGivesTheFileNamePart) {
  struct Case {
    const char* fact;
    std::string typed;
    std::string clean;
  };
  const Case cases[] = {
      {"path characters become _ and surrounding spaces go", "  a/b:c  ", "a_b_c"},
      {"dots around the name go, so no hidden files", "..x..", "x"},
      {"a device name gets a _ in front", "aux", "_aux"},
      {"device names match in any ASCII case", "Con", "_Con"},
      {"COM4 is reserved", "com4", "_com4"},
      {"COM5 is not reserved", "COM5", "COM5"},
      {"LPT4 is not reserved", "LPT4", "LPT4"},
      {"a device name with more after it is free", "NUL.x", "NUL.x"},
      {"70 characters keep the first 64, counted in characters not bytes", repeated("\u010d", 70),
       repeated("\u010d", 64)},
      {"spaces and dots only clean to nothing", " . . .  ", ""},
      {"all nine path characters are replaced", "<>:\"/\\|?*", "_________"},
      {"controls C0, DEL and C1 are replaced", "a\tb\x7f" "c\u0080d\u009f", "a_b_c_d_"},
      {"non-ASCII letters stay", "\u010cist\u00fd \u0161tart", "\u010cist\u00fd \u0161tart"},
      {"Unicode white space is trimmed: ideographic space, no-break space",
       "\u3000Warm\u00a0", "Warm"},
      {"line separator and NEL count as white space at the ends", "\u2028x\u0085", "x"},
      {"zero-width space is no white space and stays", "\u200bx", "\u200bx"},
      {"white space inside stays", "a\u3000b", "a\u3000b"},
      {"the cut comes first, then the ends are trimmed again", "x" + std::string(63, ' ') + "yz", "x"},
      {"a control that is no white space is replaced, also at the end", "x\x01", "x_"},
      {"a line feed at the end is white space and goes", "x\n", "x"},
      {"dots inside stay", "v1.2 bright", "v1.2 bright"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(clean_preset_name(c.typed), c.clean);
  }
}

TEST(PresetName, Utf8ValidityFollowsTheScalarValueRules) {
  struct Case {
    const char* fact;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "Warm", true},
      {"two, three and four byte forms", "\u010d\u20ac\U0001F3B8", true},
      {"the largest scalar value", "\U0010FFFF", true},
      {"an overlong form of NUL", "\xC0\x80", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", false},
      {"an encoded surrogate", "\xED\xA0\x80", false},
      {"a value past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a sequence cut short at the end", "ab\xC4", false},
      {"a lone continuation byte", "a\x80", false},
      {"Latin-1 bytes", "Caf\xE9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(unicode::is_valid_utf8(c.bytes), c.valid);
  }
  EXPECT_EQ(unicode::decode_lossy("a\xE9" "b"), std::u32string(U"a\uFFFDb"));  // each bad byte one replacement
}

TEST(PresetName, LowerCasingCoversEveryScript) {
  struct Case {
    const char* fact;
    char32_t upper;
    char32_t lower;
  };
  const Case cases[] = {
      {"ASCII", U'A', U'a'},
      {"Latin with caron", U'\u010c', U'\u010d'},
      {"Greek sigma", U'\u03a3', U'\u03c3'},
      {"Cyrillic zhe", U'\u0416', U'\u0436'},
      {"dotted capital I takes its simple mapping", U'\u0130', U'i'},
      {"roman numeral eight", U'\u2167', U'\u2177'},
      {"Deseret, beyond the basic plane", U'\U00010400', U'\U00010428'},
      {"a lower-case letter stays", U'\u00e9', U'\u00e9'},
      {"a digit stays", U'7', U'7'},
      {"a letter without case stays", U'\u05d0', U'\u05d0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    EXPECT_EQ(unicode::to_lower(c.upper), c.lower);
  }
  EXPECT_EQ(unicode::lower_case("\u010eATE\u013d Wood"), "\u010fate\u013e wood");
}

TEST(PresetName, WhiteSpaceIsTheUnicodeProperty) {
  for (const char32_t c : {U'\t', U'\n', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
                           U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(unicode::is_white_space(c));
  }
  for (const char32_t c : {U'x', U'_', U'\u0008', U'\u180e', U'\u200b', U'\u2060', U'\ufeff', U'\u3001'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(unicode::is_white_space(c));
  }
}

}  // namespace
}  // namespace fusko::editor
