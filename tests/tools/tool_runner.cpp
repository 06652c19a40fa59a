#include "tool_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace fusko::test {

namespace {

// Where each running child's streams go, until it is waited for.
struct Logs {
  std::string dir;
  std::string out;
  std::string err;
};
std::map<pid_t, Logs>& running() {
  static std::map<pid_t, Logs> m;
  return m;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "fusko-render-test.XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    std::abort();
  }
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

pid_t start_render(const std::vector<std::string>& args) {
  std::vector<std::string> full = {FUSKO_RENDER_PATH, "--plugin", FUSKO_CLAP_PATH};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string dir = (std::filesystem::temp_directory_path() / "fusko-render-log.XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return -1;
  Logs logs{dir, dir + "/out", dir + "/err"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logs.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logs.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  running()[pid] = logs;
  return pid;
}

ToolRun wait_render(pid_t pid) {
  ToolRun r;
  if (pid <= 0) {
    ADD_FAILURE() << "fusko-render could not be started";
    return r;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  const Logs logs = running()[pid];
  running().erase(pid);
  r.out = slurp(logs.out);
  r.err = slurp(logs.err);
  std::error_code ec;
  std::filesystem::remove_all(logs.dir, ec);
  return r;
}

ToolRun run_render(const std::vector<std::string>& args) { return wait_render(start_render(args)); }

void write_audio(const std::string& path, int sample_rate, int channels, std::size_t frames, int sf_format,
                 const std::function<double(std::size_t, int)>& sample) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = sf_format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<double> buf(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) buf[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = sample(i, c);
  EXPECT_EQ(sf_writef_double(f, buf.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(f);
}

void write_tone(const std::string& path, int sample_rate, int channels, double seconds, int sf_format) {
  const auto frames = static_cast<std::size_t>(seconds * sample_rate);
  write_audio(path, sample_rate, channels, frames, sf_format, [&](std::size_t i, int c) {
    const double f = c == 0 ? 440.0 : 660.0;
    return 0.3 * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / sample_rate);
  });
}

Audio read_audio(const std::string& path) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
    return a;
  }
  a.sample_rate = info.samplerate;
  a.channels = info.channels;
  a.format = info.format;
  a.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  EXPECT_EQ(sf_readf_float(f, a.samples.data(), info.frames), info.frames);
  sf_close(f);
  return a;
}

}  // namespace fusko::test
