#pragma once
// Runs a SignalChain on test doubles in blocks, the way the plug-in does.
#include <initializer_list>
#include <optional>
#include <vector>

#include "processor/signal_chain_impl.hpp"
#include "processor/chain_doubles.hpp"

namespace fusko::processor::test {

struct ChainHarness {
  using Chain = SignalChain<TestDevices>;
  ProcessorParams params;
  MeterBlock meters;
  std::optional<Chain> chain;
  double rate = 48000.0;

  void build(double fs, RebuildLink<RecordingPreamp> link = {}) {
    rate = fs;
    params.set().prepare_smoothers(fs);
    chain.emplace(fs, params, link);
  }

  // Processes l/r (and an optional aux of 1 or 2 channels) in blocks of `block`.
  std::vector<float> out_l, out_r;
  void run(const std::vector<float>& l, const std::vector<float>& r, std::size_t block = 256,
           std::initializer_list<const std::vector<float>*> aux = {}) {
    out_l.assign(l.size(), 0.0f);
    out_r.assign(r.size(), 0.0f);
    for (std::size_t pos = 0; pos < l.size(); pos += block) {
      const std::size_t n = std::min(block, l.size() - pos);
      const float* in[2] = {l.data() + pos, r.data() + pos};
      float* out[2] = {out_l.data() + pos, out_r.data() + pos};
      const float* side[2] = {nullptr, nullptr};
      std::size_t c = 0;
      for (const auto* a : aux)
        if (c < 2) side[c++] = a->data() + pos;
      framework::AudioBlock b;
      b.in = in;
      b.out = out;
      b.channels = 2;
      b.aux = aux.size() == 0 ? nullptr : side;
      b.aux_channels = static_cast<std::uint32_t>(aux.size());
      b.frames = static_cast<std::uint32_t>(n);
      chain->process(b, meters);
    }
  }
};

inline std::vector<float> noise(std::size_t n, unsigned seed, float amp = 0.5f) {
  std::vector<float> v(n);
  std::uint32_t s = seed * 2654435761u + 1u;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = amp * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return v;
}

}  // namespace fusko::processor::test
