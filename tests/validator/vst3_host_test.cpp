// The validator's checks that apply to the VST3 face of ZELK-FUSKO.vst3: a
// scan in a fresh process, the class ids, processing at odd rates with
// random block sizes, and a state stream that hands over only a few bytes
// per call, together with empty and random streams that must be refused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "signals.hpp"
#include "support/alloc_guard.hpp"
#include "vst3_fixture.hpp"

namespace fusko::test::validator {
namespace {

namespace v = fusko::test::vst3;

// dlopen, ModuleEntry, GetPluginFactory and every class's info, in a child
// process; microseconds, or a negative number when the scan failed.
long long vst3_scan_in_child() {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  const pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    long long us = -1;
    void* h = dlopen(FUSKO_VST3_PATH, RTLD_NOW | RTLD_LOCAL);
    auto entry = h != nullptr ? reinterpret_cast<bool (*)(void*)>(dlsym(h, "ModuleEntry")) : nullptr;
    auto get_factory = h != nullptr ? reinterpret_cast<void* (*)()>(dlsym(h, "GetPluginFactory")) : nullptr;
    auto exit_module = h != nullptr ? reinterpret_cast<bool (*)()>(dlsym(h, "ModuleExit")) : nullptr;
    if (entry != nullptr && get_factory != nullptr && exit_module != nullptr && entry(h)) {
      void* f = get_factory();
      if (f != nullptr) {
        v3_plugin_factory_cpp* t = v::factory_table(f);
        const int32_t n = t->v1.num_classes(f);
        bool ok = n == 1;
        for (int32_t i = 0; i < n && ok; ++i) {
          v3_class_info info{};
          ok = t->v1.get_class_info(f, i, &info) == V3_OK && std::memcmp(info.class_id, v::fusko_class_id, 16) == 0;
        }
        if (ok)
          us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        v::unknown(f)->unref(f);
      }
      exit_module();
    }
    const ssize_t written = write(fds[1], &us, sizeof us);
    _exit(written == sizeof us ? 0 : 1);
  }
  close(fds[1]);
  long long us = -3;
  if (read(fds[0], &us, sizeof us) != sizeof us) us = -3;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -4;
}

TEST(ValidatorVst3, AScanInAFreshProcessFindsTheOneClass) {
  const long long first = vst3_scan_in_child();
  const long long second = vst3_scan_in_child();
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  std::printf("[ figures  ] VST3 scan (dlopen + ModuleEntry + factory + class info): %.1f ms, then %.1f ms\n",
              static_cast<double>(first) / 1000.0, static_cast<double>(second) / 1000.0);
}

// The component and the controller are separate classes only when the
// plug-in says so; FUSKO is one object that answers both, so the controller
// class id it names is either empty or its own.
TEST(ValidatorVst3, ClassIdsAreStableAndTheControllerIsTheComponent) {
  void* f = v::Module::get().factory();
  ASSERT_NE(f, nullptr);
  v3_plugin_factory_cpp* t = v::factory_table(f);
  v3_class_info info{};
  ASSERT_EQ(t->v1.get_class_info(f, 0, &info), V3_OK);
  EXPECT_EQ(std::memcmp(info.class_id, v::fusko_class_id, 16), 0);
  EXPECT_NE(t->v1.get_class_info(f, 1, &info), V3_OK) << "one class only";
  v::unknown(f)->unref(f);

  v::Instance inst;
  ASSERT_TRUE(inst.ok());
  v3_tuid controller_id{};
  const v3_result r = inst.comp()->get_controller_class_id(inst.component, controller_id);
  const v3_tuid zero{};
  if (r == V3_OK && std::memcmp(controller_id, zero, sizeof zero) != 0) {
    EXPECT_EQ(std::memcmp(controller_id, v::fusko_class_id, 16), 0) << "a controller class that exists";
  }
}

// Random block sizes up to the set-up's maximum at fractional and extreme
// rates: finite, no subnormals, bounded, nothing allocated in process.
TEST(ValidatorVst3, OddRatesAndRandomBlockSizesGiveCleanOutput) {
  struct Case {
    const char* fact;
    double rate;
    std::int32_t max_block;
  };
  const Case cases[] = {
      {"1 kHz with blocks up to 1", 1000.0, 1},
      {"16 kHz with blocks up to 1", 16000.0, 1},
      {"11.025 kHz with blocks up to 64", 11025.0, 64},
      {"44100.5 Hz with blocks up to 333", 44100.5, 333},
      {"96000.25 Hz with blocks up to 4097", 96000.25, 4097},
      {"384 kHz with blocks up to 16384", 384000.0, 16384},
      {"1234567 Hz, the SDK validator's rate, with blocks up to 1024", 1234567.0, 1024},
      {"3.2 MHz with blocks up to 8192", 3.2e6, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fact);
    v::Instance inst;
    ASSERT_TRUE(inst.activate(c.rate, c.max_block, V3_REALTIME));
    ASSERT_TRUE(inst.start());
    constexpr std::size_t frames = 3000;
    const Planes sig = make_signal(Signal::random_full_scale, c.rate, frames, 21);
    const v::Stereo in{sig.l, sig.r};
    v::Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    Rng rng(static_cast<std::uint32_t>(c.max_block));
    std::uniform_int_distribution<std::int32_t> size(1, c.max_block);
    int failures = 0;
    GuardCounts counts;
    {
      AllocGuard guard;
      for (std::size_t at = 0; at < frames;) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(size(rng)), frames - at));
        if (inst.process(in, out, at, n) != V3_OK) ++failures;
        at += static_cast<std::size_t>(n);
      }
      counts = guard.counts();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(counts.total(), 0u);
    const OutputReport rep = inspect(Planes{out.l, out.r});
    EXPECT_EQ(rep.non_finite, 0u) << rep.describe();
    EXPECT_EQ(rep.subnormal, 0u) << rep.describe();
    // A blend of the dry input and the soft-clipped wet signal; 1e-6 for rounding.
    EXPECT_LE(rep.peak, std::max(peak_of(sig), wet_ceiling) * (1.0f + 1e-6f)) << rep.describe();
  }
}

// An IBStream that moves at most `chunk` bytes per read or write call, as
// some hosts' streams over files and sockets do.
class ChunkedStream {
public:
  ChunkedStream(std::vector<std::uint8_t> bytes, std::int32_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  v3_bstream** stream() noexcept { return reinterpret_cast<v3_bstream**>(&face_); }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

private:
  struct Table : v3_funknown {
    v3_bstream s;
  };
  static ChunkedStream& self(void* p) { return v::self_of<ChunkedStream>(p); }
  static v3_result V3_API query(void* p, const v3_tuid iid, void** obj) {
    if (std::memcmp(iid, v3_funknown_iid, sizeof(v3_tuid)) == 0 || std::memcmp(iid, v3_bstream_iid, sizeof(v3_tuid)) == 0) {
      *obj = p;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  static uint32_t V3_API ref(void*) { return 1; }
  static uint32_t V3_API unref(void*) { return 1; }
  static v3_result V3_API read(void* p, void* buffer, int32_t n, int32_t* got) {
    ChunkedStream& s = self(p);
    if (n < 0) return V3_INVALID_ARG;
    const std::size_t k = std::min({static_cast<std::size_t>(n), static_cast<std::size_t>(s.chunk_),
                                    s.bytes_.size() - s.pos_});
    if (k > 0) std::memcpy(buffer, s.bytes_.data() + s.pos_, k);
    s.pos_ += k;
    if (got != nullptr) *got = static_cast<int32_t>(k);
    return V3_OK;
  }
  static v3_result V3_API write(void* p, void* buffer, int32_t n, int32_t* written) {
    ChunkedStream& s = self(p);
    if (n < 0) return V3_INVALID_ARG;
    const std::int32_t k = std::min(n, s.chunk_);
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    s.bytes_.insert(s.bytes_.end(), b, b + k);
    s.pos_ = s.bytes_.size();
    if (written != nullptr) *written = k;
    return V3_OK;
  }
  static v3_result V3_API seek(void* p, int64_t pos, int32_t mode, int64_t* result) {
    ChunkedStream& s = self(p);
    const auto base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? static_cast<int64_t>(s.pos_)
                                                                     : static_cast<int64_t>(s.bytes_.size());
    if (base + pos < 0 || base + pos > static_cast<int64_t>(s.bytes_.size())) return V3_INVALID_ARG;
    s.pos_ = static_cast<std::size_t>(base + pos);
    if (result != nullptr) *result = static_cast<int64_t>(s.pos_);
    return V3_OK;
  }
  static v3_result V3_API tell(void* p, int64_t* pos) {
    if (pos == nullptr) return V3_INVALID_ARG;
    *pos = static_cast<int64_t>(self(p).pos_);
    return V3_OK;
  }
  static constexpr Table table{{&query, &ref, &unref}, {&read, &write, &seek, &tell}};

  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::int32_t chunk_;
  v::Iface<ChunkedStream> face_{&table, this};
};

TEST(ValidatorVst3, StateReadAndWrittenAFewBytesAtATimeRoundTripsByteForByte) {
  v::Instance source;
  ASSERT_TRUE(source.ok());
  Rng rng(3);
  for (const char* id : {"input", "thresh", "mix", "caps", "feed", "os", "trim", "power"}) {
    const double n = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    ASSERT_EQ(source.ctrl()->set_parameter_normalised(source.controller, v::param_id(id), n), V3_OK);
  }
  const std::vector<std::uint8_t> reference = source.state();
  ASSERT_GT(reference.size(), 8u);
  for (const std::int32_t chunk : {1, 2, 3, 7}) {
    SCOPED_TRACE(std::to_string(chunk) + " bytes per call");
    ChunkedStream written({}, chunk);
    ASSERT_EQ(source.comp()->get_state(source.component, written.stream()), V3_OK);
    EXPECT_EQ(written.bytes(), reference);
    v::Instance target;
    ChunkedStream read(reference, chunk);
    ASSERT_EQ(target.comp()->set_state(target.component, read.stream()), V3_OK);
    EXPECT_EQ(target.state(), reference);
  }
}

TEST(ValidatorVst3, EmptyAndRandomStatesAreRefusedAndChangeNothing) {
  v::Instance inst;
  ASSERT_TRUE(inst.ok());
  const auto before = inst.state();
  Rng rng(8);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::vector<std::uint8_t>> streams = {{}, std::vector<std::uint8_t>(8, 0), {0xFF}};
  for (int k = 0; k < 100; ++k) {
    std::vector<std::uint8_t> s(std::uniform_int_distribution<std::size_t>(0, 200)(rng));
    for (auto& b : s) b = static_cast<std::uint8_t>(byte(rng));
    if (k % 2 == 0 && s.size() >= 8) {  // a count that matches what follows
      const std::uint64_t n = s.size() - 8;
      for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    streams.push_back(std::move(s));
  }
  for (const auto& s : streams) {
    SCOPED_TRACE(std::to_string(s.size()) + " bytes");
    ChunkedStream in(s, 5);
    EXPECT_NE(inst.comp()->set_state(inst.component, in.stream()), V3_OK);
  }
  EXPECT_EQ(inst.state(), before);
}

}  // namespace
}  // namespace fusko::test::validator
