// Parameters and state as a validator checks them, knowing nothing of this
// plug-in but what its params extension says: every value shown as text
// reads back to a value that shows the same text, defaults are what a fresh
// instance holds, and the state stream survives hosts that read and write it
// a few bytes at a time and refuses whatever is not a state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clap_fixture.hpp"
#include "signals.hpp"

namespace fusko::test::validator {
namespace {

using clap::FakeHost;
using clap::PluginInstance;

std::vector<clap_param_info_t> param_infos(const PluginInstance& inst) {
  std::vector<clap_param_info_t> infos(inst.params()->count(inst.plugin()));
  for (std::uint32_t i = 0; i < infos.size(); ++i)
    if (!inst.params()->get_info(inst.plugin(), i, &infos[i])) infos[i] = {};
  return infos;
}

std::optional<std::string> text_of(const PluginInstance& inst, clap_id id, double v) {
  char buf[CLAP_NAME_SIZE];
  std::memset(buf, 'X', sizeof buf);
  if (!inst.params()->value_to_text(inst.plugin(), id, v, buf, sizeof buf)) return std::nullopt;
  if (std::memchr(buf, '\0', sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::optional<double> value_of(const PluginInstance& inst, clap_id id, const std::string& text) {
  double v = std::nan("");
  if (!inst.params()->text_to_value(inst.plugin(), id, text.c_str(), &v)) return std::nullopt;
  return v;
}

TEST(ValidatorClapParams, InfoIsSaneAndAFreshInstanceHoldsTheDefaults) {
  FakeHost host;
  PluginInstance inst(host);
  const auto infos = param_infos(inst);
  ASSERT_FALSE(infos.empty());
  std::set<clap_id> ids;
  std::set<std::string> names;
  for (const clap_param_info_t& p : infos) {
    SCOPED_TRACE(p.name);
    EXPECT_NE(p.id, CLAP_INVALID_ID);
    EXPECT_TRUE(ids.insert(p.id).second) << "ids are unique";
    EXPECT_TRUE(names.insert(p.name).second) << "names are unique";
    EXPECT_GT(std::strlen(p.name), 0u);
    EXPECT_LT(p.min_value, p.max_value);
    EXPECT_GE(p.default_value, p.min_value);
    EXPECT_LE(p.default_value, p.max_value);
    if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) {
      EXPECT_EQ(p.min_value, std::round(p.min_value)) << "a stepped range has whole ends";
      EXPECT_EQ(p.max_value, std::round(p.max_value));
      EXPECT_EQ(p.default_value, std::round(p.default_value));
    }
    double v = std::nan("");
    ASSERT_TRUE(inst.params()->get_value(inst.plugin(), p.id, &v));
    EXPECT_EQ(v, p.default_value) << "a fresh instance holds the default";
    EXPECT_TRUE(text_of(inst, p.id, p.default_value).has_value()) << "the default has a text";
  }
  // Asking past the end is refused, not answered with garbage.
  clap_param_info_t past{};
  EXPECT_FALSE(inst.params()->get_info(inst.plugin(), static_cast<std::uint32_t>(infos.size()), &past));
}

// The round trip a host relies on when a user types back what is shown:
// text(v) read as a value shows text(v) again, for the range ends, the
// default and random values of every parameter.
TEST(ValidatorClapParams, EveryShownTextReadsBackToTheSameText) {
  FakeHost host;
  PluginInstance inst(host);
  Rng rng(17);
  for (const clap_param_info_t& p : param_infos(inst)) {
    std::vector<double> values = {p.min_value, p.max_value, p.default_value};
    for (int k = 0; k < 40; ++k) {
      double v = std::uniform_real_distribution<double>(p.min_value, p.max_value)(rng);
      if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) v = std::round(v);
      values.push_back(v);
    }
    for (const double v : values) {
      SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(v));
      const auto shown = text_of(inst, p.id, v);
      ASSERT_TRUE(shown.has_value());
      const auto read = value_of(inst, p.id, *shown);
      ASSERT_TRUE(read.has_value()) << "the plug-in refuses its own text \"" << *shown << "\"";
      EXPECT_GE(*read, p.min_value);
      EXPECT_LE(*read, p.max_value);
      EXPECT_EQ(text_of(inst, p.id, *read), shown);
      if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) {
        EXPECT_EQ(*read, v) << "a step reads back exactly";
      }
    }
  }
}

// Hosts with small text fields pass small buffers: every parameter, every
// size from none to three bytes, nothing written past the end, and what is
// written ends in a terminator.
TEST(ValidatorClapParams, ValueToTextStaysInsideBuffersOfAnySize) {
  FakeHost host;
  PluginInstance inst(host);
  for (const clap_param_info_t& p : param_infos(inst)) {
    for (const std::uint32_t size : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(size) + " bytes");
      char buf[16];
      std::memset(buf, '#', sizeof buf);
      const bool ok = inst.params()->value_to_text(inst.plugin(), p.id, p.max_value, buf, size);
      for (std::size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "byte " << i << " written";
      if (ok && size > 0) {
        EXPECT_NE(std::memchr(buf, '\0', size), nullptr) << "terminated inside the buffer";
      }
    }
  }
}

// Whatever a user types, a parameter either refuses it or takes a finite
// value inside its range.
TEST(ValidatorClapParams, AnyTypedTextIsRefusedOrGivesAValueInRange) {
  FakeHost host;
  PluginInstance inst(host);
  const std::string texts[] = {"", " ", "nan", "NaN dB", "inf", "-inf", "1e999", "-1e999", "0x10", "\xff\xfe",
                               "%", " %", "dB", "--1", "1e-400", std::string(300, '9'), "4x\n", "\t2x\t"};
  for (const clap_param_info_t& p : param_infos(inst)) {
    for (const std::string& t : texts) {
      SCOPED_TRACE(std::string(p.name) + ", text \"" + t.substr(0, 20) + "\"");
      const auto v = value_of(inst, p.id, t);
      if (!v) continue;
      EXPECT_TRUE(std::isfinite(*v));
      EXPECT_GE(*v, p.min_value);
      EXPECT_LE(*v, p.max_value);
    }
  }
}

// A state as the host stores it, for the instance's current values.
std::string saved(const PluginInstance& inst, std::size_t chunk = 0) {
  auto s = inst.save_state(chunk);
  return s ? *s : std::string("<save failed>");
}

void set_random_values(PluginInstance& inst, Rng& rng) {
  for (const clap_param_info_t& p : param_infos(inst)) {
    double v = std::uniform_real_distribution<double>(p.min_value, p.max_value)(rng);
    if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) v = std::round(v);
    clap::InputEvents in(1);
    clap::OutputEvents out;
    in.add_param(0, p.id, v);
    inst.params()->flush(inst.plugin(), in.clap(), out.clap());
  }
}

// Random values, saved with the host's stream handing over 1, 2, 3, 7 or all
// bytes per call, loaded into a new instance through a stream of the same
// kind, saved again: the same bytes every time.
TEST(ValidatorClapState, SaveLoadIntoANewInstanceAndSaveAgainIsByteIdenticalInAnyChunking) {
  Rng rng(99);
  for (int round = 0; round < 5; ++round) {
    FakeHost host_a;
    PluginInstance a(host_a);
    set_random_values(a, rng);
    const std::string reference = saved(a);
    ASSERT_GT(reference.size(), 8u);
    for (const std::size_t chunk : {1u, 2u, 3u, 7u, 0u}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(chunk) + " bytes per call");
      EXPECT_EQ(saved(a, chunk), reference) << "the writer's chunking changes nothing";
      FakeHost host_b;
      PluginInstance b(host_b);
      ASSERT_TRUE(b.load_state(reference, chunk));
      EXPECT_EQ(saved(b), reference);
      EXPECT_EQ(b.all_values(), a.all_values());
    }
  }
}

TEST(ValidatorClapState, EmptyAndRandomStreamsAreRefusedAndChangeNothing) {
  FakeHost host;
  PluginInstance inst(host);
  ASSERT_TRUE(inst.activate(48000.0, 256));
  const std::string before = saved(inst);
  const auto values = inst.all_values();
  auto with_count = [](const std::string& body, std::uint64_t count) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(count >> (8 * i));
    return s + body;
  };
  struct Case {
    const char* fact;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"an empty stream", ""},
      {"a count of zero and nothing else", with_count("", 0)},
      {"seven bytes of a count", std::string(7, '\x01')},
      {"a count of 2^64 - 1", with_count("{}", ~std::uint64_t{0})},
      {"an empty JSON object", with_count("{}", 2)},
      {"JSON that is an array", with_count("[1,2,3]", 7)},
  };
  Rng rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int k = 0; k < 150; ++k) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    std::string noise(n, '\0');
    for (char& c : noise) c = static_cast<char>(byte(rng));
    // Half of them behind a count that matches, so the text itself is judged.
    cases.push_back({"random bytes", k % 2 == 0 ? noise : with_count(noise, noise.size())});
  }
  // The saved state itself, damaged at one random byte each time.
  for (int k = 0; k < 60; ++k) {
    std::string damaged = before;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(8, before.size() - 1)(rng);
    damaged[at] = static_cast<char>(damaged[at] ^ 0x80);  // no longer UTF-8 at that byte: not JSON text
    cases.push_back({"the saved state with one byte made invalid", damaged});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fact) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    host.clear_records();
    EXPECT_FALSE(inst.load_state(c.bytes, 3));
    EXPECT_EQ(host.restart_requests(), 0);
    EXPECT_EQ(host.rescans(), 0);
  }
  EXPECT_EQ(saved(inst), before) << "nothing changed";
  EXPECT_EQ(inst.all_values(), values);
}

}  // namespace
}  // namespace fusko::test::validator
