#include "host_run.hpp"

#include <algorithm>
#include <memory>

#include "util/require.hpp"

namespace fusko::test::validator {

RunResult run(clap::PluginInstance& inst, const Planes& in, const std::vector<ParamEvent>& events, const HostRun& run) {
  FUSKO_REQUIRE(run.max_frames > 0, "max_frames must be positive");
  FUSKO_REQUIRE(std::is_sorted(events.begin(), events.end(),
                               [](const ParamEvent& a, const ParamEvent& b) { return a.time < b.time; }),
                "events must be in time order");
  clap::ProcessBuffers buf(run.max_frames);
  if (run.in_place) buf.make_in_place();
  if (run.sidechain == nullptr) buf.input_count = 1;
  // Room for every event in one call: a block may hold all of them.
  clap::InputEvents ev(std::max<std::size_t>(events.size(), 1));
  clap::OutputEvents out_events;
  RunResult result;
  result.out.l.assign(in.frames(), 0.0f);
  result.out.r.assign(in.frames(), 0.0f);
  std::size_t next = 0;
  {
    AllocGuard guard;
    for (std::size_t pos = 0; pos < in.frames();) {
      std::uint32_t want = run.next_block ? run.next_block() : run.max_frames;
      FUSKO_REQUIRE(want >= 1 && want <= run.max_frames, "a block size must lie in 1 ... max_frames");
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(want, in.frames() - pos));
      const auto at = static_cast<std::ptrdiff_t>(pos);
      std::copy_n(in.l.begin() + at, n, buf.in[0].begin());
      std::copy_n(in.r.begin() + at, n, buf.in[1].begin());
      if (run.sidechain != nullptr) {
        std::copy_n(run.sidechain->l.begin() + at, n, buf.aux[0].begin());
        std::copy_n(run.sidechain->r.begin() + at, n, buf.aux[1].begin());
      }
      ev.clear();
      for (; next < events.size() && events[next].time < pos + n; ++next)
        ev.add_param(static_cast<std::uint32_t>(events[next].time - pos), events[next].id, events[next].value);
      out_events.clear();
      if (inst.process(buf.make(n, ev.clap(), out_events.clap())) != CLAP_PROCESS_CONTINUE) ++result.errors;
      ++result.calls;
      std::copy_n(buf.out_ptrs[0], n, result.out.l.begin() + at);
      std::copy_n(buf.out_ptrs[1], n, result.out.r.begin() + at);
      pos += n;
    }
    result.guard = guard.counts();
  }
  return result;
}

std::function<std::uint32_t()> random_blocks(std::uint32_t max, std::uint32_t seed) {
  auto rng = std::make_shared<Rng>(seed);
  return [rng, max] { return std::uniform_int_distribution<std::uint32_t>(1, max)(*rng); };
}

}  // namespace fusko::test::validator
