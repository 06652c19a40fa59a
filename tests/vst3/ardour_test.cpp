// A real VST3 host: Debian's Ardour. Its scanner must accept the module and
// list the class; a headless session (ardour7-lua) must take the plug-in on
// a track, process a real recording through it, save, reload with the state
// restored, and export what fusko-render makes of the same recording with
// the same settings.
#include <cstdio>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fusko::test::vst3 {
namespace {

namespace fs = std::filesystem;

const char* const scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
const char* const lua_session = "/usr/bin/ardour7-lua";
const char* const exporter = "/usr/bin/ardour7-export";
const char* const left_recording = "/usr/share/sounds/alsa/Front_Left.wav";
const char* const right_recording = "/usr/share/sounds/alsa/Front_Right.wav";

bool ardour_installed() { return access(scanner, X_OK) == 0 && access(lua_session, X_OK) == 0 && access(exporter, X_OK) == 0; }

#define SKIP_WITHOUT_ARDOUR()                                                                               \
  if (!ardour_installed())                                                                                  \
  GTEST_SKIP() << "Ardour is not installed (" << scanner << ", " << lua_session << ", " << exporter          \
               << "); scripts/setup installs the Debian package ardour. The VST3 face was not tried in a real host."

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private home for Ardour (its configuration, caches, plug-in scan) with
// the bundle where Ardour looks for VST3 plug-ins.
class ArdourHome {
public:
  ArdourHome() {
    char tmpl[] = "/tmp/fusko-ardour-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // A copy, dated an hour back: Ardour trusts its scan only when the scan
    // is newer than the module, and keeps scan times in whole seconds.
    const fs::path bundle = dir_ / ".vst3" / "ZELK-FUSKO.vst3";
    fs::create_directories(bundle.parent_path());
    fs::copy(FUSKO_VST3_BUNDLE, bundle, fs::copy_options::recursive);
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(bundle)) fs::last_write_time(e.path(), an_hour_ago);
    fs::last_write_time(bundle, an_hour_ago);
  }
  ~ArdourHome() {
    // FUSKO_KEEP_ARDOUR_HOME=1 keeps the sessions and logs for a look.
    if (std::getenv("FUSKO_KEEP_ARDOUR_HOME") != nullptr) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

  // Runs a command with this home, stopped after `seconds`; its output goes
  // to log. Returns the exit status (124 when stopped, 128 + n for signal n).
  int run(const std::vector<std::string>& args, const std::string& log_name, int seconds = 120) const {
    const fs::path log = dir_ / log_name;
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", dir_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ / ".config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (dir_ / ".cache").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ / ".local/share").c_str(), 1);
      setenv("LD_LIBRARY_PATH", "/usr/lib/ardour7", 1);
      unsetenv("DISPLAY");
      std::FILE* out = std::fopen(log.c_str(), "w");
      if (out != nullptr) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(out), STDERR_FILENO);
      }
      std::vector<std::string> full = {"timeout", std::to_string(seconds)};
      full.insert(full.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : full) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("timeout", argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string log(const std::string& name) const { return slurp(dir_ / name); }

  int lua(const std::string& script, const std::string& name) const {
    const fs::path file = dir_ / (name + ".lua");
    std::ofstream(file) << script;
    return run({lua_session, file.string()}, name + ".log");
  }

private:
  fs::path dir_;
};

struct Audio {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

Audio read_audio(const fs::path& p) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  Audio a;
  if (f == nullptr) return a;
  a.rate = info.samplerate;
  a.channels = info.channels;
  a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  a.samples.resize(static_cast<std::size_t>(sf_readf_float(f, a.samples.data(), info.frames) * info.channels));
  sf_close(f);
  return a;
}

bool write_float_wav(const fs::path& p, const Audio& a) {
  SF_INFO info{};
  info.samplerate = a.rate;
  info.channels = a.channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const auto frames = static_cast<sf_count_t>(a.frames());
  const bool ok = sf_writef_float(f, a.samples.data(), frames) == frames;
  sf_close(f);
  return ok;
}

TEST(Vst3Ardour, TheScannerAcceptsTheModuleAndListsTheClass) {
  SKIP_WITHOUT_ARDOUR();
  ArdourHome home;
  const fs::path bundle = home.dir() / ".vst3" / "ZELK-FUSKO.vst3";
  ASSERT_EQ(home.run({scanner, "-f", "-v", bundle.string()}, "scan.log"), 0) << home.log("scan.log");
  const std::string out = home.log("scan.log");
  EXPECT_NE(out.find("Found Plugin: FUSKO"), std::string::npos) << out;
  std::string cache;
  for (const auto& e : fs::directory_iterator(home.dir() / ".cache" / "ardour7" / "vst"))
    if (e.path().extension() == ".v3i") cache = slurp(e.path());
  ASSERT_FALSE(cache.empty()) << "the scanner wrote its cache entry";
  for (const char* expected :
       {"uid=\"5A454C4B506C7567696E4655534B4F5F\"", "name=\"FUSKO\"", "vendor=\"ZELK Plugin\"",
        "category=\"Fx|Dynamics\"", "version=\"0.15.5\"", "sdk-version=\"VST 3.8.0\"",
        "url=\"https://zelk.example/fusko\"", "email=\"support@zelk.example\"", "n_inputs=\"2\"", "n_outputs=\"2\"",
        "n_aux_inputs=\"2\"", "n_midi_inputs=\"0\""}) {
    SCOPED_TRACE(expected);
    EXPECT_NE(cache.find(expected), std::string::npos) << cache;
  }
}

// Settings of the session, in Ardour's terms (plain values by parameter
// index) and in fusko-render's (typed text).
struct Setting {
  int index;
  double plain;
  const char* render;
};
const Setting settings[] = {
    {0, 3.0, "input=3"}, {1, -18.0, "thresh=-18"}, {3, 0.5, "mix=50"}, {5, 9.0, "caps=mm2"}, {10, 2.0, "os=4x"},
};

const char* const record_script = R"lua(
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")  -- something to record; the take is replaced
assert(create_session("@DIR@", "fusko", 48000), "session created")
local t = Session:new_audio_track(2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true, false):front()
t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
-- On a busy machine the transport may take a while to start (and to stop):
-- wait for it, up to 20 s, instead of assuming it.
local function wait_for(condition)
  for _ = 1, 200 do
    if condition() then return true end
    ARDOUR.LuaAPI.usleep(100000)
  end
  return condition()
end
assert(wait_for(function() return Session:actively_recording() end), "the dummy backend is recording")
sleep(3)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
assert(wait_for(function() return not Session:transport_rolling() end), "the transport stopped")
sleep(1)
Session:disable_record(false, false)
t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
assert(t:playlist():region_list():size() == 1, "one region recorded")
Session:save_state("", false, false, false, false, false)
print("recorded")
close_session()
)lua";

const char* const plugin_script = R"lua(
io.stdout:setvbuf("no")
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session("@DIR@", "fusko"), "session loaded")
local t = Session:route_by_name("Voice"):to_track()
-- No fades: the region is to reach the plug-in sample for sample.
for r in t:playlist():region_list():iter() do
  r:to_audioregion():set_fade_in_active(false)
  r:to_audioregion():set_fade_out_active(false)
end
local p = ARDOUR.LuaAPI.new_plugin(Session, "FUSKO", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Ardour found FUSKO among its VST3 plug-ins")
assert(t:add_processor_by_index(p, 0, nil, true), "FUSKO on the track")
@SETTINGS@
Session:save_state("", false, false, false, false, false)
print("saved")
close_session()
)lua";

const char* const check_script = R"lua(
io.stdout:setvbuf("no")
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session("@DIR@", "fusko"), "session loaded")
local p = Session:route_by_name("Voice"):to_track():nth_plugin(0)
assert(not p:isnil() and p:display_name() == "FUSKO", "FUSKO back on the track")
for i = 0, 12 do
  local v = ARDOUR.LuaAPI.get_processor_param(p, i)
  print(string.format("param %d = %.9g", i, v))
end
close_session()
)lua";

std::string with(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// The recording, 0.1 s into the region and padded with silence, so that the
// region's edges and the plug-in's latency tail fall on silence.
Audio placed(const Audio& mono, std::size_t frames) {
  Audio a{mono.rate, 1, std::vector<float>(frames, 0.0f)};
  const std::size_t lead = static_cast<std::size_t>(mono.rate / 10);
  for (std::size_t i = 0; i < mono.frames() && lead + i < frames; ++i) a.samples[lead + i] = mono.samples[i];
  return a;
}

TEST(Vst3Ardour, ASessionProcessesARecordingAndReloadsWithItsState) {
  SKIP_WITHOUT_ARDOUR();
  ASSERT_EQ(access(left_recording, R_OK), 0) << "alsa-utils' recordings";
  ArdourHome home;
  const fs::path session = home.dir() / "session";
  // Ardour lists only plug-ins its scanner has seen.
  ASSERT_EQ(home.run({scanner, "-q", (home.dir() / ".vst3" / "ZELK-FUSKO.vst3").string()}, "scan.log"), 0)
      << home.log("scan.log");

  // A take recorded from the dummy backend gives the session its region and
  // files; the real recording then takes the place of what was recorded.
  ASSERT_EQ(home.lua(with(record_script, "@DIR@", session.string()), "record"), 0) << home.log("record.log");
  fs::path left, right;
  for (const auto& e : fs::recursive_directory_iterator(session / "interchange")) {
    const std::string name = e.path().filename().string();
    if (name.find("%L") != std::string::npos) left = e.path();
    if (name.find("%R") != std::string::npos) right = e.path();
  }
  ASSERT_FALSE(left.empty() || right.empty()) << "one file per channel of the take\n" << home.log("record.log");
  const std::size_t frames = read_audio(left).frames();
  ASSERT_GT(frames, 48000u * 2) << "a take of some seconds";
  const Audio l = placed(read_audio(left_recording), frames);
  const Audio r = placed(read_audio(right_recording), frames);
  ASSERT_EQ(l.rate, 48000);
  ASSERT_TRUE(write_float_wav(left, l) && write_float_wav(right, r));
  Audio stereo{48000, 2, std::vector<float>(2 * frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    stereo.samples[2 * i] = l.samples[i];
    stereo.samples[2 * i + 1] = r.samples[i];
  }
  const fs::path input = home.dir() / "input.wav";
  ASSERT_TRUE(write_float_wav(input, stereo));

  std::string set_lines;
  for (const Setting& s : settings)
    set_lines += "ARDOUR.LuaAPI.set_processor_param(p, " + std::to_string(s.index) + ", " + std::to_string(s.plain) + ")\n";
  ASSERT_EQ(home.lua(with(with(plugin_script, "@DIR@", session.string()), "@SETTINGS@", set_lines), "plugin"), 0)
      << home.log("plugin.log");
  // Ardour 7.3's headless exporter has two faults of its own, as frequent
  // with no plug-in in the session as with FUSKO (of 40 exports of this
  // session each way, 8 at a time: 6 signal exits and 1 hang without a
  // plug-in, 4 and 2 with FUSKO): at the end it sometimes frees a block twice
  // (abort or SIGSEGV in PortExportChannel::~PortExportChannel on its main
  // thread, or in the export graph's reset on its engine thread), and at the
  // start it sometimes never returns from Butler::wait_until_finished in
  // Session::start_audio_export. Under valgrind, exports with FUSKO show no
  // memory error at all. On a machine busy with the whole test suite about a
  // third of the exports die so (three in a row were seen; the same share
  // with the plug-in as it was before its tail and silence flags). So a
  // signal exit, or an export still running after a minute (it takes
  // seconds), is tried again, five times at most; any other failure is final.
  auto export_session = [&](const fs::path& out, const std::string& log) {
    constexpr int timed_out = 124;
    int status = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
      status = home.run({exporter, "-b", "float", "-o", out.string(), session.string(), "fusko"}, log, 60);
      if (status < 128 && status != timed_out) break;
      std::fprintf(stderr, "ardour export %s (status %d, attempt %d):\n%s\n",
                   status == timed_out ? "hung" : "died by a signal", status, attempt + 1, home.log(log).c_str());
    }
    return status;
  };
  const fs::path first = home.dir() / "first.wav";
  ASSERT_EQ(export_session(first, "export1.log"), 0) << home.log("export1.log");

  // Reloaded: the plug-in's state comes back from the session file.
  ASSERT_EQ(home.lua(with(check_script, "@DIR@", session.string()), "check"), 0) << home.log("check.log");
  const std::string check = home.log("check.log");
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.render);
    std::smatch m;
    const std::regex line("param " + std::to_string(s.index) + " = ([-0-9.e+]+)");
    ASSERT_TRUE(std::regex_search(check, m, line)) << check;
    EXPECT_NEAR(std::stod(m[1]), s.plain, 1e-6) << "restored (the host keeps values as 32-bit floats)";
  }
  const fs::path second = home.dir() / "second.wav";
  ASSERT_EQ(export_session(second, "export2.log"), 0) << home.log("export2.log");

  // Ardour compensates the plug-in's latency; fusko-render is told to.
  const fs::path rendered = home.dir() / "render.wav";
  std::vector<std::string> render = {FUSKO_RENDER, input.string(), rendered.string(), "--plugin", FUSKO_CLAP_PATH,
                                     "--bits", "32f", "--compensate-latency", "-q"};
  for (const Setting& s : settings) {
    render.push_back("--set");
    render.push_back(s.render);
  }
  ASSERT_EQ(home.run(render, "render.log"), 0) << home.log("render.log");

  const Audio expected = read_audio(rendered);
  double rms = 0;
  for (const float v : expected.samples) rms += static_cast<double>(v) * v;
  ASSERT_GT(std::sqrt(rms / static_cast<double>(expected.samples.size())), 0.01) << "a recording went through";
  for (const fs::path& exported : {first, second}) {
    SCOPED_TRACE(exported.filename().string());
    const Audio got = read_audio(exported);
    ASSERT_EQ(got.channels, 2);
    ASSERT_EQ(got.rate, 48000);
    ASSERT_EQ(got.frames(), expected.frames());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < got.samples.size(); ++i) {
      const double d = std::fabs(static_cast<double>(got.samples[i]) - expected.samples[i]);
      if (d > worst) {
        worst = d;
        at = i / 2;
      }
    }
    // Ardour keeps normalised values as 32-bit floats, so OUTPUT's 0 dB and
    // THRESHOLD come back within 1e-6 dB of the set value: gains a few parts
    // in 1e7 off, a few float steps at the recording's -6 dBFS peaks. 1e-6
    // (-120 dBFS) leaves room for that and for nothing audible.
    EXPECT_LE(worst, 1e-6) << "largest difference at frame " << at;
  }
}

}  // namespace
}  // namespace fusko::test::vst3
