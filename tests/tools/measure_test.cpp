// fusko-measure run on a reduced set (one capsule, two cells) and its
// figures held to what is known without it: the capsule's design, the
// limiter's switch point, the cells' relative speeds, well-formed SVG.
#include <expat.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace fusko::test {
namespace {

// A CSV file as rows of named fields (quotes removed).
using Row = std::map<std::string, std::string>;

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) {
      f.push_back(cur);
      cur.clear();
    } else cur += c;
  }
  f.push_back(cur);
  return f;
}

std::vector<Row> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<Row> rows;
  if (!std::getline(in, line)) return rows;
  const auto header = fields(line);
  while (std::getline(in, line)) {
    const auto f = fields(line);
    Row r;
    for (std::size_t i = 0; i < header.size() && i < f.size(); ++i) r[header[i]] = f[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

double num(const Row& r, const std::string& key) { return std::stod(r.at(key)); }

class MeasureReduced : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    run_ = new ToolRun(run_render({"--out", dir_->path(), "--only", "responses,distortion,transfer,bursts", "--capsules",
                                   "fe56001", "--supplies", "v60", "--cells", "vsc4,vsr3s", "--jobs", "4"}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
  }
  void SetUp() override { ASSERT_EQ(run_->exit_code, 0) << run_->err; }
  static std::string file(const std::string& name) { return *dir_ / name; }

  static TempDir* dir_;
  static ToolRun* run_;
};
TempDir* MeasureReduced::dir_ = nullptr;
ToolRun* MeasureReduced::run_ = nullptr;

// The "4 FE 560 01" capsule's acoustic design: low shelf 151.9 Hz -7.76 dB,
// high shelf 1433.8 Hz +8.666 dB, peak 3359.1 Hz Q 1.265 +4.935 dB, low-pass
// 3000.9 Hz Q 0.446, first-order high-pass 63.1 Hz; the audio-equalizer
// biquads, evaluated at the preamp's internal rate (96 kHz at 48 kHz, 2x).
double design_db(double f) {
  constexpr double rate = 96000.0;
  using C = std::complex<double>;
  const C z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
  const auto biquad = [&](double b0, double b1, double b2, double a0, double a1, double a2) {
    return (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
  };
  const auto w = [&](double f0) { return 2.0 * std::numbers::pi * f0 / rate; };
  const auto shelf = [&](double f0, double g, bool high) {
    const double A = std::pow(10.0, g / 40.0), c = std::cos(w(f0)), beta = std::sin(w(f0)) * std::sqrt(2.0) / 2.0;
    const double s = 2.0 * std::sqrt(A) * beta, k = high ? -1.0 : 1.0;
    return biquad(A * ((A + 1) - k * (A - 1) * c + s), k * 2 * A * ((A - 1) - k * (A + 1) * c), A * ((A + 1) - k * (A - 1) * c - s),
                  (A + 1) + k * (A - 1) * c + s, -k * 2 * ((A - 1) + k * (A + 1) * c), (A + 1) + k * (A - 1) * c - s);
  };
  const auto peak = [&](double f0, double q, double g) {
    const double A = std::pow(10.0, g / 40.0), c = std::cos(w(f0)), al = std::sin(w(f0)) / (2 * q);
    return biquad(1 + al * A, -2 * c, 1 - al * A, 1 + al / A, -2 * c, 1 - al / A);
  };
  const auto lowpass = [&](double f0, double q) {
    const double c = std::cos(w(f0)), al = std::sin(w(f0)) / (2 * q);
    return biquad((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
  };
  const double t = std::tan(std::numbers::pi * 63.1 / rate);
  const C hp1 = biquad(1 / (1 + t), -1 / (1 + t), 0, 1, (t - 1) / (t + 1), 0);
  const C h = shelf(151.9, -7.76, false) * shelf(1433.8, 8.666, true) * peak(3359.1, 1.265, 4.935) * lowpass(3000.9, 0.446) * hp1;
  return 20.0 * std::log10(std::abs(h));
}

TEST_F(MeasureReduced, CapsuleResponseIsNormalisedAt1kHzAndFollowsTheCapsuleDesign) {
  const auto rows = read_csv(file("response_capsules.csv"));
  ASSERT_EQ(rows.size(), 121u);  // 40 a decade from 19.95 Hz to 19.95 kHz
  const double design_1k = design_db(1000.0);
  bool saw_1k = false;
  for (const Row& r : rows) {
    const double f = num(r, "frequency_hz");
    SCOPED_TRACE("at " + r.at("frequency_hz") + " Hz");
    EXPECT_EQ(r.at("capsule"), "4 FE 560 01");
    if (f == 1000.0) {
      saw_1k = true;
      EXPECT_EQ(num(r, "relative_db"), 0.0);
    }
    // From 150 Hz to 4.5 kHz the capsule path carries the sound; the 15 %
    // clean blend the chain mixes in beside it lies some 20 dB lower
    // there, so it moves the sum by at most 20·log10(1 + 0.1) ≈ 0.9 dB.
    if (f >= 150.0 && f <= 4500.0) {
      EXPECT_NEAR(num(r, "relative_db"), design_db(f) - design_1k, 1.0);
    }
  }
  EXPECT_TRUE(saw_1k);
}

TEST_F(MeasureReduced, TheSameSettingMeasuredTwiceGivesTheSameCurve) {
  // The supply sweep's 60 V point is the capsule sweep's setting again,
  // measured on another instance (and thread).
  const auto a = read_csv(file("response_capsules.csv"));
  const auto b = read_csv(file("response_supplies.csv"));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].at("gain_db"), b[i].at("gain_db")) << a[i].at("frequency_hz");
}

// The limiter's detectors switch on where its output peak reaches
// 0.9976 · 10^(THRESHOLD/20); 5 dB of output staging follow at OUTPUT 0 dB.
double switch_point(double threshold_db) { return threshold_db + 20.0 * std::log10(0.9976) - 5.0; }

// A dark cell still takes a little: the stage's gain is 1/(1 + 10^4 · G) with
// G the dark conductance, 1/400 kΩ for the VTL5C4, 1/25 MΩ for the NSL-32SR3S.
double dark_loss_db(const std::string& cell) {
  const double dark_ohms = cell == "VTL5C4" ? 4e5 : 2.5e7;
  return -20.0 * std::log10(1.0 + 1e4 / dark_ohms);
}

TEST_F(MeasureReduced, LimiterIsFlatBelowItsSwitchPointAndHoldsAboveIt) {
  const auto rows = read_csv(file("limiter_transfer.csv"));
  ASSERT_EQ(rows.size(), 2u * 3u * 31u);  // two cells, three thresholds, -60 … 0 dBFS in 2 dB steps
  std::map<std::string, std::vector<const Row*>> curves;
  for (const Row& r : rows) curves[r.at("cell") + " at " + r.at("threshold_db")].push_back(&r);
  ASSERT_EQ(curves.size(), 6u);
  for (const auto& [name, points] : curves) {
    SCOPED_TRACE(name);
    const std::string cell = points.front()->at("cell");
    const double sw = switch_point(num(*points.front(), "threshold_db"));
    const double low_gain = num(*points.front(), "output_dbfs") - num(*points.front(), "input_dbfs");
    double switch_input = 0.0;
    int below = 0;
    for (const Row* p : points) {
      const double in = num(*p, "input_dbfs"), out = num(*p, "output_dbfs");
      // The last 2 dB under it are left out: the detectors watch the peaks of
      // the whole waveform, a little above those of its fundamental.
      if (out > sw - 2.0) continue;
      ++below;
      switch_input = in;
      // The preamp is held in its linear range; the carbon contact's slow
      // heating still moves its gain by up to about 0.1 dB from one held
      // level to the next, a tenth of what the limiter takes at its knee.
      EXPECT_NEAR(out - in, low_gain, 0.15) << "at " << in << " dBFS";
      // The plug-in's own meter (30 ms power averages) reads within 0.03 dB.
      EXPECT_NEAR(num(*p, "limiter_meter_db"), dark_loss_db(cell), 0.03) << "at " << in << " dBFS";
    }
    EXPECT_GE(below, 10);
    // 6 dB and more over the switch point the output stays within 2 dB of it.
    for (const Row* p : points) {
      const double in = num(*p, "input_dbfs");
      if (in < switch_input + 7.0 || in > switch_input + 13.0) continue;
      EXPECT_LT(num(*p, "output_dbfs"), sw + 2.0) << "at " << in << " dBFS";
      EXPECT_GT(num(*p, "output_dbfs"), sw - 2.0) << "at " << in << " dBFS";
      EXPECT_LT(num(*p, "limiter_meter_db"), -3.0) << "at " << in << " dBFS";
    }
  }
  // Below the switch point the two cells differ by their dark losses alone.
  const double vtl = num(*curves.at("VTL5C4 at -21.2").front(), "output_dbfs");
  const double nsl = num(*curves.at("NSL-32SR3S at -21.2").front(), "output_dbfs");
  EXPECT_NEAR(vtl - nsl, dark_loss_db("VTL5C4") - dark_loss_db("NSL-32SR3S"), 0.01);
}

TEST_F(MeasureReduced, AttackIsShorterThanReleaseAndTheSlowCellReleasesManyTimesSlower) {
  const auto rows = read_csv(file("attack_release.csv"));
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, const Row*> by_cell;
  for (const Row& r : rows) {
    by_cell[r.at("cell")] = &r;
    SCOPED_TRACE(r.at("cell"));
    // A burst 12 dB over the switch point is held down by most of those 12 dB.
    EXPECT_LT(num(r, "depth_db"), -6.0);
    EXPECT_GT(num(r, "depth_db"), -13.0);
    EXPECT_GT(num(r, "attack_ms"), 0.0);
    EXPECT_LT(num(r, "attack_ms"), num(r, "release_ms"));
  }
  ASSERT_EQ(by_cell.count("VTL5C4"), 1u);
  ASSERT_EQ(by_cell.count("NSL-32SR3S"), 1u);
  // The VTL5C4 is sold as a slow-release cell, the NSL-32SR3S as a fast one.
  EXPECT_GT(num(*by_cell["VTL5C4"], "release_ms"), 5.0 * num(*by_cell["NSL-32SR3S"], "release_ms"));
}

// What an XML parser saw in one SVG file.
struct SvgSeen {
  bool well_formed = false;
  std::string root;
  int polylines = 0;
  std::string text;  // every text element's characters
};

SvgSeen parse_svg(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  SvgSeen seen;
  struct State {
    SvgSeen* seen;
    int depth = 0;
    bool in_text = false;
  } st{&seen};
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &st);
  XML_SetElementHandler(
      p,
      [](void* d, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<State*>(d);
        if (s->depth++ == 0) s->seen->root = name;
        const std::string n = name;
        if (n == "text") s->in_text = true;
        if (n != "polyline") return;
        for (int i = 0; attrs[i] != nullptr; i += 2)
          if (std::string(attrs[i]) == "points" && std::string(attrs[i + 1]).find(' ') != std::string::npos) ++s->seen->polylines;
      },
      [](void* d, const XML_Char* name) {
        auto* s = static_cast<State*>(d);
        --s->depth;
        if (std::string(name) == "text") {
          s->in_text = false;
          s->seen->text += '\n';
        }
      });
  XML_SetCharacterDataHandler(p, [](void* d, const XML_Char* c, int n) {
    auto* s = static_cast<State*>(d);
    if (s->in_text) s->seen->text.append(c, static_cast<std::size_t>(n));
  });
  seen.well_formed = XML_Parse(p, bytes.data(), static_cast<int>(bytes.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(p);
  return seen;
}

TEST_F(MeasureReduced, EveryFigureIsWellFormedSvgWithCurvesAxesAndLegend) {
  struct Case {
    const char* file;
    int curves;             // at least
    const char* must_show;  // text in it
  };
  const Case cases[] = {
      {"response_capsules.svg", 1, "Frequency (Hz)"},
      {"response_supplies.svg", 1, "60 V / 40 mA"},
      {"distortion_thd.svg", 1, "4 FE 560 01"},
      {"distortion_h2.svg", 1, "Input level (dBFS peak)"},
      {"distortion_h3.svg", 1, "3rd harmonic (dBc)"},
      {"distortion_supplies_thd.svg", 1, "60 V / 40 mA"},
      {"limiter_transfer_-30.0.svg", 3, "NSL-32SR3S"},
      {"limiter_transfer_-21.2.svg", 3, "switch point"},
      {"limiter_transfer_-12.0.svg", 3, "Output level (dBFS peak)"},
      {"burst_attack.svg", 2, "Time after the burst starts (ms)"},
      {"burst_release.svg", 2, "VTL5C4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const SvgSeen s = parse_svg(file(c.file));
    EXPECT_TRUE(s.well_formed);
    EXPECT_EQ(s.root, "svg");
    EXPECT_GE(s.polylines, c.curves);
    EXPECT_NE(s.text.find(c.must_show), std::string::npos) << s.text;
  }
}

// After long heavy limiting a cell with a memory fit grows less sensitive to
// light; the two NSL-32SR3 types have none, so their memory stays neutral.
TEST(MeasureLightMemory, LongLimitingDesensitisesACellWithMemoryAndLeavesTheNslAlone) {
  struct Case {
    const char* cell;
    const char* name;
    bool has_memory;
  };
  const Case cases[] = {{"vsc1", "VTL5C1", true}, {"vsr3s", "NSL-32SR3S", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ToolRun r = run_render({"--out", dir.path(), "--only", "memory", "--memory-cell", c.cell, "--memory-seconds", "30"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, const Row*> by_case;
    const auto rows = read_csv(dir / "light_memory.csv");
    for (const Row& row : rows) by_case[row.at("case")] = &row;
    ASSERT_EQ(by_case.size(), 3u);
    const Row& off = *by_case.at("30 s, memory off");
    const Row& on = *by_case.at("30 s, memory on");
    const Row& fresh = *by_case.at("1 s burst");
    EXPECT_EQ(off.at("cell"), c.name);
    // Without the memory, 30 s of limiting leave the cell as one second does
    // (its light state has settled long before); 0.02 dB is the ripple the
    // 1 kHz key leaves on the gain.
    EXPECT_NEAR(num(off, "depth_db"), num(fresh, "depth_db"), 0.02);
    if (c.has_memory) {
      EXPECT_GT(num(on, "depth_db"), num(off, "depth_db") + 0.05);
      EXPECT_LT(num(on, "release_ms"), num(off, "release_ms"));
    } else {
      EXPECT_EQ(on.at("depth_db"), off.at("depth_db"));
      EXPECT_EQ(on.at("release_ms"), off.at("release_ms"));
    }
    EXPECT_TRUE(parse_svg(dir / "light_memory.svg").well_formed);
  }
}

TEST(MeasureOptions, WhatThePluginOrTheToolDoesNotKnowIsRefusedByName) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* named;
  };
  const Case cases[] = {
      {{"--cells", "vsc99"}, 1, "vsc99"},
      {{"--capsules", "fe56001,nope"}, 1, "nope"},
      {{"--only", "responses,noise"}, 2, "noise"},
      {{"--memory-seconds", "0.5"}, 2, "--memory-seconds"},
      {{"--jobs", "zero"}, 2, "--jobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    std::vector<std::string> args{"--out", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run_render(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_TRUE(dir.entries().empty());
  }
}

}  // namespace
}  // namespace fusko::test
