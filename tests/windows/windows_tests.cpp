// The Windows modules as Windows runs them (under Wine in the test command):
// exports and imports, the VST3 class, processing a recording against the
// Linux renderer's output, the state, and the variant loader's cache in
// LOCALAPPDATA, each loader case in a process of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "pe_file.hpp"
#include "vst3_host.hpp"

namespace fusko::test::windows {
namespace {

std::wstring wide(const std::string& s) {
  std::wstring out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

const std::wstring bundle_module = wide(FUSKO_VST3_BUNDLE_MODULE);
const std::wstring single_module = wide(FUSKO_VST3_SINGLE_FILE);
const std::wstring clap_module = wide(FUSKO_CLAP_MODULE);
const std::string scratch = FUSKO_TEST_SCRATCH;  // a folder of the build tree, for this run

// "ZELKPluginFUSKO_" in the COM order of a Windows class id.
constexpr std::uint8_t fusko_class_id[16] = {'K', 'L', 'E', 'Z', 'l', 'P', 'g', 'u',
                                             'i', 'n', 'F', 'U', 'S', 'K', 'O', '_'};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
  std::ifstream f(wide(path).c_str(), std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::string& path) {
  const auto b = bytes_of(path);
  return {b.begin(), b.end()};
}

// The cached builds (<64 hex digits>.dll) in a cache folder.
std::vector<std::string> cached_builds(const std::string& folder) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW d;
  const HANDLE h = FindFirstFileW(wide(folder + "\\*.dll").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string name;
    for (const wchar_t* c = d.cFileName; *c != 0; ++c) name += static_cast<char>(*c);
    if (std::regex_match(name, std::regex("[0-9a-f]{64}\\.dll"))) out.push_back(folder + "\\" + name);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return out;
}

// Runs this program again as a host that loads `module` (see main), with
// the environment changed as given ("NAME=value"; "NAME=" alone unsets).
int run_host(const std::wstring& module, const std::vector<std::string>& changes) {
  std::vector<std::wstring> entries;
  const wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(const_cast<wchar_t*>(block));
  for (const std::string& change : changes) {
    const std::wstring c = wide(change);
    const std::wstring name = c.substr(0, c.find(L'=') + 1);
    std::erase_if(entries, [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0; });
    if (c.size() > name.size()) entries.push_back(c);
  }
  std::wstring env_block;
  for (const std::wstring& e : entries) env_block += e + L'\0';
  env_block += L'\0';

  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --load \"" + module + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env_block.data(),
                      nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

void make_folder(const std::string& path) { CreateDirectoryW(wide(path).c_str(), nullptr); }

// ---------------------------------------------------------------- the module files

TEST(WindowsModule, ExportsTheVst3EntriesAndImportsOnlyWindows) {
  const std::vector<std::string> system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll",
                                           "opengl32.dll", "shell32.dll", "advapi32.dll", "ole32.dll"};
  struct Case {
    const char* fact;
    std::wstring path;
    std::vector<std::string> exports;
  };
  const Case cases[] = {
      {"the bundle's module exports InitDll, ExitDll, GetPluginFactory", bundle_module,
       {"ExitDll", "GetPluginFactory", "InitDll"}},
      {"the single-file module is the same module", single_module, {"ExitDll", "GetPluginFactory", "InitDll"}},
      {"the CLAP module exports clap_entry alone", clap_module, {"clap_entry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    const auto names = read_pe_names(c.path);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->exports, c.exports);
    ASSERT_FALSE(names->imports.empty());
    for (std::string dll : names->imports) {
      std::transform(dll.begin(), dll.end(), dll.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
      EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end()) << "imports " << dll;
    }
  }
}

// ---------------------------------------------------------------- in this process

class Vst3Module : public ::testing::Test {
protected:
  static Module& module() {
    static Module m(bundle_module);
    static const bool entered = m.loaded() && m.init();
    EXPECT_TRUE(entered);
    return m;
  }
};

TEST_F(Vst3Module, ListsTheClassWithTheProductsValues) {
  const FactoryInfo info = module().describe();
  EXPECT_EQ(info.vendor, "ZELK Plugin");
  EXPECT_EQ(info.url, "https://zelk.example/fusko");
  EXPECT_EQ(info.email, "support@zelk.example");
  ASSERT_EQ(info.classes.size(), 1u);
  const ClassInfo& c = info.classes[0];
  // The same text as on Linux: the COM byte order is undone for display.
  EXPECT_EQ(c.class_id, "5A454C4B506C7567696E4655534B4F5F");
  EXPECT_EQ(c.category, "Audio Module Class");
  EXPECT_EQ(c.name, "FUSKO");
  EXPECT_EQ(c.vendor, "ZELK Plugin");
  EXPECT_EQ(c.version, "0.15.5");
  EXPECT_EQ(c.subcategories, "Fx|Dynamics");
  EXPECT_EQ(c.sdk_version, "VST 3.8.0");
}

TEST_F(Vst3Module, EntryIsReferenceCounted) {
  Module& m = module();
  // One more entry and its exit leave the module entered: the factory still describes the class.
  ASSERT_TRUE(m.init());
  EXPECT_TRUE(m.exit());
  EXPECT_EQ(m.describe().classes.size(), 1u);
}

TEST_F(Vst3Module, ProcessesARecordingAsTheLinuxRendererDoes) {
  const std::string input = env("FUSKO_TEST_INPUT");
  const std::string reference = env("FUSKO_TEST_REFERENCE");
  ASSERT_FALSE(input.empty() || reference.empty()) << "FUSKO_TEST_INPUT and FUSKO_TEST_REFERENCE name the files";
  const auto in = read_wav(wide(input));
  const auto expected = read_wav(wide(reference));
  ASSERT_TRUE(in && expected);
  Instance instance(module(), fusko_class_id);
  ASSERT_TRUE(instance.ok());
  ASSERT_TRUE(instance.activate(in->rate, 512));
  EXPECT_EQ(instance.latency(), 50u);  // at 48 kHz
  const auto out = instance.render(*in, 512);
  ASSERT_TRUE(out.has_value());
  instance.deactivate();
  ASSERT_EQ(out->frames(), expected->frames());
  // Not the same bits: the compiled arithmetic is the same (contraction off),
  // but MinGW-w64's mathematics functions (exp, log, pow) round differently
  // from glibc's in the last place, and the circuits' Newton solves and the
  // limiter's feedback carry that on. Measured: every sample differs, by at
  // most 3.4e-4 (RMS 1.3e-5, 72 dB below the signal); the bounds leave a
  // factor of three and eight, far below any audible difference.
  double worst = 0.0, sum = 0.0;
  for (std::size_t i = 0; i < out->frames(); ++i) {
    for (const auto& [a, b] : {std::pair{out->l[i], expected->l[i]}, std::pair{out->r[i], expected->r[i]}}) {
      const double d = static_cast<double>(a) - static_cast<double>(b);
      worst = std::max(worst, std::abs(d));
      sum += d * d;
    }
  }
  const double rms = std::sqrt(sum / (2.0 * static_cast<double>(out->frames())));
  EXPECT_LT(worst, 1e-3);
  EXPECT_LT(rms, 1e-4);
  std::printf("largest difference %.3g, RMS difference %.3g\n", worst, rms);
  float peak = 0.0f;
  for (const float v : out->l) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.01f);  // the recording came through
}

TEST_F(Vst3Module, StateSavedIsStateLoaded) {
  Instance a(module(), fusko_class_id);
  ASSERT_TRUE(a.ok());
  const auto saved = a.state();
  ASSERT_TRUE(saved.has_value());
  const std::string text(saved->begin(), saved->end());
  ASSERT_NE(text.find("\"mix\""), std::string::npos);
  // The same state with MIX at 25 % (0.25): a second instance takes it and saves it back.
  std::vector<std::uint8_t> edited = *saved;
  std::string json(edited.begin() + 8, edited.end());
  const std::regex mix("\"mix\":\\{\"f32\":[^}]*\\}");
  ASSERT_TRUE(std::regex_search(json, mix));
  json = std::regex_replace(json, mix, "\"mix\":{\"f32\":0.25}");
  std::vector<std::uint8_t> changed(8);
  for (int i = 0; i < 8; ++i) changed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(json.size() >> (8 * i));
  changed.insert(changed.end(), json.begin(), json.end());
  Instance b(module(), fusko_class_id);
  ASSERT_TRUE(b.load(changed));
  const auto again = b.state();
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(std::string(again->begin(), again->end()).find("\"mix\":{\"f32\":0.25}"), std::string::npos)
      << std::string(again->begin(), again->end());
  // Text that is not JSON is refused and changes nothing.
  std::vector<std::uint8_t> broken = {5, 0, 0, 0, 0, 0, 0, 0, 'n', 'o', 't', ' ', '{'};
  EXPECT_FALSE(b.load(broken));
  EXPECT_EQ(b.state(), again);
}

TEST_F(Vst3Module, TheLoadedCopyCannotBeChangedOrDeleted) {
  ASSERT_EQ(module().describe().classes.size(), 1u);
  const auto copies = cached_builds(env("LOCALAPPDATA") + "\\ZELK\\simd");
  ASSERT_EQ(copies.size(), 1u);
  const std::wstring path = wide(copies[0]);
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  // The cached build is a module of its own: clap_entry alone, Windows' DLLs only.
  const auto names = read_pe_names(path);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->exports, std::vector<std::string>{"clap_entry"});
}

// ---------------------------------------------------------------- the loader, one process per case

struct LoaderRun {
  std::string local;  // LOCALAPPDATA of the run
  std::string log;
  std::string cache() const { return local + "\\ZELK\\simd"; }
};

LoaderRun loader_folder(const char* name) {
  LoaderRun r{scratch + "\\" + name, scratch + "\\" + name + ".log"};
  make_folder(r.local);
  DeleteFileW(wide(r.log).c_str());
  return r;
}

int load_with(const LoaderRun& r, const char* simd = "") {
  return run_host(bundle_module, {"LOCALAPPDATA=" + r.local, "ZELK_SIMD_LOG=" + r.log, "ZELK_SIMD_CACHE=",
                                  std::string("ZELK_SIMD=") + simd});
}

// The levels the module carries, highest first ("4,3,2,1").
std::vector<int> embedded_levels() {
  std::vector<int> out;
  for (const char c : std::string(FUSKO_EMBEDDED_LEVELS))
    if (c >= '1' && c <= '4') out.push_back(c - '0');
  return out;
}

struct LogLine {
  int processor = 0, usable = 0, loaded = 0;
};
std::vector<LogLine> log_lines(const std::string& path) {
  std::vector<LogLine> out;
  const std::string text = text_of(path);
  const std::regex line("simd: procesor v([1-4]), použiteľné v([1-4]), verzia v([1-4]) \\(cache\\)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  return out;
}

TEST(WindowsLoader, WritesItsCopyUnderLocalAppDataAndReusesIt) {
  const LoaderRun r = loader_folder("fresh");
  ASSERT_EQ(load_with(r), 0);
  const auto copies = cached_builds(r.cache());
  ASSERT_EQ(copies.size(), 1u);
  const auto first = bytes_of(copies[0]);
  FILETIME written{}, written_again{};
  {
    const HANDLE h = CreateFileW(wide(copies[0]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    GetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
  }
  Sleep(50);
  ASSERT_EQ(load_with(r), 0);
  {
    const HANDLE h = CreateFileW(wide(copies[0]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    GetFileTime(h, nullptr, nullptr, &written_again);
    CloseHandle(h);
  }
  EXPECT_EQ(CompareFileTime(&written, &written_again), 0) << "the verified copy was written again";
  EXPECT_EQ(cached_builds(r.cache()).size(), 1u);
  const auto lines = log_lines(r.log);
  ASSERT_EQ(lines.size(), 2u) << text_of(r.log);
  const std::vector<int> levels = embedded_levels();
  for (const LogLine& l : lines) {
    EXPECT_EQ(l.usable, l.processor);
    // The best build the processor runs.
    const int best = *std::find_if(levels.begin(), levels.end(), [&](int v) { return v <= l.usable; });
    EXPECT_EQ(l.loaded, best);
  }
  EXPECT_EQ(bytes_of(copies[0]), first);
}

TEST(WindowsLoader, ReplacesADamagedCopy) {
  const LoaderRun r = loader_folder("damaged");
  ASSERT_EQ(load_with(r), 0);
  const auto copies = cached_builds(r.cache());
  ASSERT_EQ(copies.size(), 1u);
  const auto good = bytes_of(copies[0]);
  auto bad = good;
  bad[bad.size() / 2] ^= 0x01;
  {
    std::ofstream f(wide(copies[0]).c_str(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
  }
  ASSERT_EQ(bytes_of(copies[0]), bad);
  ASSERT_EQ(load_with(r), 0);
  EXPECT_EQ(bytes_of(copies[0]), good);
  EXPECT_EQ(log_lines(r.log).size(), 2u) << text_of(r.log);
}

TEST(WindowsLoader, WritingItsCopyRemovesOnlyStaleCopiesOfThisUser) {
  const LoaderRun r = loader_folder("stale");
  make_folder(r.local + "\\ZELK");
  make_folder(r.cache());
  const std::string stale(64, 'a');  // a digest no build of this module has
  struct Planted {
    std::string name;
    bool removed;
  };
  const Planted planted[] = {
      {stale + ".dll", true}, {std::string(63, 'a') + "g.dll", false}, {stale + ".so", false}, {"notes.txt", false}};
  for (const Planted& p : planted) std::ofstream(wide(r.cache() + "\\" + p.name).c_str(), std::ios::binary) << "x";
  make_folder(r.cache() + "\\" + std::string(64, 'b') + ".dll");
  ASSERT_EQ(load_with(r), 0);
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    const bool there = GetFileAttributesW(wide(r.cache() + "\\" + p.name).c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(there, !p.removed);
  }
  EXPECT_NE(GetFileAttributesW(wide(r.cache() + "\\" + std::string(64, 'b') + ".dll").c_str()), INVALID_FILE_ATTRIBUTES)
      << "a folder is never removed";
  EXPECT_EQ(log_lines(r.log).size(), 1u) << text_of(r.log);
}

TEST(WindowsLoader, HonoursZelkSimd) {
  const std::vector<int> levels = embedded_levels();
  if (std::find(levels.begin(), levels.end(), 1) == levels.end()) GTEST_SKIP() << "this build carries no v1";
  const LoaderRun r = loader_folder("simd");
  ASSERT_EQ(load_with(r, " x86-64-V1 "), 0);
  const auto lines = log_lines(r.log);
  ASSERT_EQ(lines.size(), 1u) << text_of(r.log);
  EXPECT_EQ(lines[0].usable, 1);
  EXPECT_EQ(lines[0].loaded, 1);
  // A word that names no level leaves the processor's level.
  ASSERT_EQ(load_with(r, "fast"), 0);
  const auto both = log_lines(r.log);
  ASSERT_EQ(both.size(), 2u) << text_of(r.log);
  EXPECT_EQ(both[1].usable, both[1].processor);
}

TEST(WindowsLoader, WithoutACacheFolderNoBuildIsLoaded) {
  const LoaderRun r = loader_folder("nowhere");
  const int code = run_host(bundle_module, {"LOCALAPPDATA=", "ZELK_SIMD_CACHE=", "ZELK_SIMD_LOG=" + r.log});
  EXPECT_EQ(code, 4);  // entered, but the factory offers no class
  const std::string text = text_of(r.log);
  EXPECT_NE(text.find("zlyhala: cache: nie je priečinok cache (LOCALAPPDATA / HOME)"), std::string::npos) << text;
  EXPECT_NE(text.find(", ŽIADNA verzia\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace fusko::test::windows

// `--load MODULE`: be a host that enters MODULE and lists its classes; exit
// code 0 with one class, 4 with none, 3 when it cannot be loaded.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") {
    const fusko::test::windows::Module m(fusko::test::windows::wide(argv[2]));
    if (!m.loaded() || !m.init()) return 3;
    const std::size_t classes = m.describe().classes.size();
    m.exit();
    return classes == 1 ? 0 : 4;
  }
  // This process's own loader keeps its copy in the run's scratch folder.
  const std::string local = fusko::test::windows::scratch + "\\in-process";
  fusko::test::windows::make_folder(fusko::test::windows::scratch);
  fusko::test::windows::make_folder(local);
  _putenv_s("LOCALAPPDATA", local.c_str());
  _putenv_s("ZELK_SIMD_CACHE", "");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
