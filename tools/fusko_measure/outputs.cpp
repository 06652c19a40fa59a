#include "fusko_measure/outputs.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fusko_measure/session.hpp"
#include "fusko_measure/signals.hpp"
#include "fusko_measure/svg_chart.hpp"

namespace fusko::measure {

namespace {

std::string fixed(double v, int decimals = 3) {
  if (!std::isfinite(v)) return "nan";
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return std::string(b) == "-0.000" ? "0.000" : b;
}

constexpr double limiter_acts_db = -0.1;

std::string csv_text(const std::string& s) { return "\"" + s + "\""; }

class Writer {
public:
  explicit Writer(std::string folder) : folder_(std::move(folder)) {}

  void file(const std::string& name, const std::string& text) {
    if (!error_.empty()) return;
    const std::string path = folder_ + "/" + name;
    const std::string tmp = path + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << text;
      if (!f.flush()) {
        error_ = "cannot write " + path;
        return;
      }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) error_ = "cannot write " + path + ": " + ec.message();
    else written_.push_back(name);
  }
  const std::string& error() const { return error_; }
  std::vector<std::string> written() const { return written_; }

private:
  std::string folder_;
  std::string error_;
  std::vector<std::string> written_;
};

// The reduction at times from `from` on, spaced evenly on a log axis
// (40 a decade from 0.02 ms, about one frame), in milliseconds.
Series log_spaced(const std::string& name, const std::vector<double>& r, std::size_t from, std::size_t to) {
  Series s{name, {}, {}};
  std::size_t last = 0;
  for (int i = 0;; ++i) {
    const double ms = 0.02 * std::pow(10.0, i / 40.0);
    const auto k = from + static_cast<std::size_t>(std::llround(ms / 1000.0 * measure_rate));
    if (k >= to || k >= r.size()) break;
    if (k == last) continue;
    last = k;
    s.x.push_back(static_cast<double>(k - from) / measure_rate * 1000.0);
    s.y.push_back(r[k]);
  }
  return s;
}

void responses(Writer& w, const std::string& stem, const std::string& title, const std::vector<Response>& rs,
               const std::vector<std::string>& names, bool by_supply, const Names& n) {
  std::string csv = "capsule,feed,frequency_hz,gain_db,relative_db,limiter_meter_db\n";
  Chart c{title, {"Frequency (Hz)", 20.0, 20000.0, true}, {"Level relative to 1 kHz (dB)", -30.0, 25.0, false, 5.0}, {}};
  for (const Response& r : rs) {
    Series s{names[static_cast<std::size_t>(by_supply ? r.feed : r.capsule)], {}, {}};
    for (const ResponsePoint& p : r.points) {
      csv += csv_text(n.capsules[static_cast<std::size_t>(r.capsule)]) + "," + csv_text(n.supplies[static_cast<std::size_t>(r.feed)]) +
             "," + fixed(p.frequency, 2) + "," + fixed(p.gain_db) + "," + fixed(p.relative_db) + "," + fixed(p.meter_db) + "\n";
      s.x.push_back(p.frequency);
      s.y.push_back(p.relative_db);
    }
    c.series.push_back(std::move(s));
  }
  w.file(stem + ".csv", csv);
  w.file(stem + ".svg", svg(c));
}

// By capsule, with the 2nd and 3rd harmonics in figures of their own, or by
// supply (one capsule), THD alone.
void distortion(Writer& w, const std::string& stem, const std::string& title, const std::vector<Distortion>& ds,
                bool by_supply, const Names& n) {
  std::string csv = "capsule,feed,input_dbfs,output_dbfs,thd_percent,h2_dbc,h3_dbc,limiter_meter_db\n";
  Chart thd{"THD of 1 kHz (harmonics 2 to 10), " + title, {"Input level (dBFS peak)", -48.0, 6.0, false, 6.0},
            {"THD (dB relative to the fundamental)", -100.0, 0.0, false, 10.0}, {}};
  Chart h2{"2nd harmonic of 1 kHz, " + title, thd.x, {"2nd harmonic (dBc)", -110.0, 0.0, false, 10.0}, {}};
  Chart h3{"3rd harmonic of 1 kHz, " + title, thd.x, {"3rd harmonic (dBc)", -110.0, 0.0, false, 10.0}, {}};
  for (const Distortion& d : ds) {
    const std::string& capsule = n.capsules[static_cast<std::size_t>(d.capsule)];
    const std::string& feed = n.supplies[static_cast<std::size_t>(d.feed)];
    const std::string& name = by_supply ? feed : capsule;
    Series st{name, {}, {}}, s2{name, {}, {}}, s3{name, {}, {}};
    for (const DistortionPoint& p : d.points) {
      csv += csv_text(capsule) + "," + csv_text(feed) + "," + fixed(p.input_dbfs, 1) + "," + fixed(p.output_dbfs) + "," + fixed(p.thd_percent, 4) + "," +
             fixed(p.h2_db) + "," + fixed(p.h3_db) + "," + fixed(p.meter_db) + "\n";
      // Where the limiter starts to act the curve would no longer be the preamp's.
      if (p.meter_db < limiter_acts_db) continue;
      for (Series* s : {&st, &s2, &s3}) s->x.push_back(p.input_dbfs);
      st.y.push_back(db(p.thd_percent / 100.0));
      s2.y.push_back(p.h2_db);
      s3.y.push_back(p.h3_db);
    }
    thd.series.push_back(std::move(st));
    h2.series.push_back(std::move(s2));
    h3.series.push_back(std::move(s3));
  }
  w.file(stem + ".csv", csv);
  w.file(stem + "_thd.svg", svg(thd));
  if (by_supply) return;
  w.file(stem + "_h2.svg", svg(h2));
  w.file(stem + "_h3.svg", svg(h3));
}

void transfer(Writer& w, const std::vector<Transfer>& ts, const Names& n) {
  std::string csv = "cell,threshold_db,input_dbfs,output_dbfs,limiter_meter_db\n";
  for (const Transfer& t : ts)
    for (const TransferPoint& p : t.points)
      csv += csv_text(n.cells[static_cast<std::size_t>(t.cell)]) + "," + fixed(t.threshold_db, 1) + "," + fixed(p.input_dbfs, 1) +
             "," + fixed(p.output_dbfs) + "," + fixed(p.meter_db) + "\n";
  w.file("limiter_transfer.csv", csv);
  for (double threshold : transfer_thresholds_db) {
    Chart c{"Limiter transfer, THRESHOLD " + fixed(threshold, 1) + " dB", {"Input level (dBFS peak)", -60.0, 0.0, false, 6.0},
            {"Output level (dBFS peak)", -66.0, 0.0, false, 6.0}, {}};
    for (const Transfer& t : ts) {
      if (t.threshold_db != threshold) continue;
      Series s{n.cells[static_cast<std::size_t>(t.cell)], {}, {}, false, t.cell};
      for (const TransferPoint& p : t.points) {
        s.x.push_back(p.input_dbfs);
        s.y.push_back(p.output_dbfs);
      }
      c.series.push_back(std::move(s));
    }
    if (c.series.empty()) continue;
    const double sw = switch_point_output_dbfs(threshold);
    c.series.push_back({"switch point", {-60.0, 0.0}, {sw, sw}, true, reference_colour});
    w.file("limiter_transfer_" + fixed(threshold, 1) + ".svg", svg(c));
  }
}

std::string burst_table(const std::vector<BurstResult>& bs, const Names& n) {
  std::string md = "| Cell | gain reduction (dB) | attack to 63 % (ms) | release to 37 % (ms) |\n|---|---:|---:|---:|\n";
  for (const BurstResult& b : bs)
    md += "| " + n.cells[static_cast<std::size_t>(b.plan.cell)] + " | " + fixed(b.depth_db, 1) + " | " + fixed(b.attack_ms, 2) +
          " | " + fixed(b.release_ms, 1) + " |\n";
  return md;
}

void bursts(Writer& w, const std::vector<BurstResult>& bs, const Names& n) {
  std::string table = "cell,depth_db,attack_ms,release_ms\n";
  std::string curves = "cell,phase,time_ms,reduction_db\n";
  Chart attack{"Attack: gain reduction after a 1 kHz burst starts", {"Time after the burst starts (ms)", 0.02, 1000.0, true},
               {"Gain reduction (dB)", -16.0, 0.0, false, 2.0}, {}};
  Chart release{"Release: gain reduction after the burst ends", {"Time after the burst ends (ms)", 0.02, 1000.0 * release_seconds, true},
                {"Gain reduction (dB)", -16.0, 0.0, false, 2.0}, {}};
  for (const BurstResult& b : bs) {
    const std::string& name = n.cells[static_cast<std::size_t>(b.plan.cell)];
    table += csv_text(name) + "," + fixed(b.depth_db) + "," + fixed(b.attack_ms) + "," + fixed(b.release_ms) + "\n";
    const std::size_t on = static_cast<std::size_t>(b.lead_seconds * measure_rate);
    const std::size_t off = on + static_cast<std::size_t>(b.plan.burst_seconds * measure_rate);
    Series a = log_spaced(name, b.reduction_db, on, off);
    Series r = log_spaced(name, b.reduction_db, off, b.reduction_db.size());
    a.colour = r.colour = b.plan.cell;
    for (std::size_t k = 0; k < a.x.size(); ++k) curves += csv_text(name) + ",attack," + fixed(a.x[k]) + "," + fixed(a.y[k]) + "\n";
    for (std::size_t k = 0; k < r.x.size(); ++k)
      curves += csv_text(name) + ",release," + fixed(r.x[k]) + "," + fixed(r.y[k]) + "\n";
    attack.series.push_back(std::move(a));
    release.series.push_back(std::move(r));
  }
  w.file("attack_release.csv", table);
  w.file("attack_release.md", burst_table(bs, n));
  w.file("burst_curves.csv", curves);
  w.file("burst_attack.svg", svg(attack));
  w.file("burst_release.svg", svg(release));
}

std::string memory_label(const BurstResult& b) {
  if (b.plan.burst_seconds <= burst_seconds) return "1 s burst";
  const double s = b.plan.burst_seconds;
  const std::string length = s >= 60.0 && std::fmod(s, 60.0) == 0.0 ? fixed(s / 60.0, 0) + " min" : fixed(s, 0) + " s";
  return length + ", memory " + (b.plan.light_memory ? "on" : "off");
}

void memory(Writer& w, const std::vector<BurstResult>& bs, const Names& n) {
  if (bs.empty()) return;
  const std::string& name = n.cells[static_cast<std::size_t>(bs.front().plan.cell)];
  std::string table = "cell,case,light_memory,limited_s,depth_db,release_ms\n";
  std::string csv = "cell,case,time_ms,reduction_db\n";
  std::string md = "| " + name + ", limited for | gain reduction at the end (dB) | release to 37 % (ms) |\n|---|---:|---:|\n";
  Chart c{"Light memory: " + name + " releasing after long heavy limiting",
          {"Time after the limiting ends (ms)", 0.02, 1000.0 * release_seconds, true}, {"Gain reduction (dB)", -16.0, 0.0, false, 2.0}, {}};
  for (const BurstResult& b : bs) {
    const std::size_t off = static_cast<std::size_t>((b.lead_seconds + b.plan.burst_seconds) * measure_rate);
    Series s = log_spaced(memory_label(b), b.reduction_db, off, b.reduction_db.size());
    // The fresh cell's curve lies under the one limited for long without
    // memory; dashed, both stay visible.
    s.dashed = b.plan.burst_seconds <= burst_seconds;
    for (std::size_t k = 0; k < s.x.size(); ++k)
      csv += csv_text(name) + "," + csv_text(s.name) + "," + fixed(s.x[k]) + "," + fixed(s.y[k]) + "\n";
    md += "| " + s.name + " | " + fixed(b.depth_db, 1) + " | " + fixed(b.release_ms, 1) + " |\n";
    table += csv_text(name) + "," + csv_text(s.name) + "," + (b.plan.light_memory ? "on" : "off") + "," +
             fixed(b.plan.burst_seconds, 1) + "," + fixed(b.depth_db) + "," + fixed(b.release_ms) + "\n";
    c.series.push_back(std::move(s));
  }
  w.file("light_memory.csv", table);
  w.file("light_memory_curves.csv", csv);
  w.file("light_memory.md", md);
  w.file("light_memory.svg", svg(c));
}

}  // namespace

clap_host::Result<std::vector<std::string>> write_outputs(const std::string& folder, const Measured& m, const Names& n) {
  using R = clap_host::Result<std::vector<std::string>>;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return R::fail("cannot make " + folder + ": " + ec.message());
  Writer w(folder);
  if (!m.capsule_responses.empty())
    responses(w, "response_capsules", "Frequency response of each capsule, " + n.supplies[static_cast<std::size_t>(m.capsule_responses.front().feed)] + " supply",
              m.capsule_responses, n.capsules, false, n);
  if (!m.supply_responses.empty())
    responses(w, "response_supplies", "Frequency response of " + n.capsules[static_cast<std::size_t>(m.supply_responses.front().capsule)] + " on each supply",
              m.supply_responses, n.supplies, true, n);
  if (!m.distortion.empty())
    distortion(w, "distortion", "each capsule, " + n.supplies[static_cast<std::size_t>(m.distortion.front().feed)] + " supply",
               m.distortion, false, n);
  if (!m.supply_distortion.empty())
    distortion(w, "distortion_supplies", n.capsules[static_cast<std::size_t>(m.supply_distortion.front().capsule)] + " on each supply",
               m.supply_distortion, true, n);
  if (!m.transfer.empty()) transfer(w, m.transfer, n);
  if (!m.bursts.empty()) bursts(w, m.bursts, n);
  memory(w, m.memory, n);
  if (!w.error().empty()) return R::fail(w.error());
  return R::ok(w.written());
}

}  // namespace fusko::measure
