#pragma once
// The plug-in object: parameters, meters, the background rebuild and the
// signal chain for the current sample rate.
#include <memory>
#include <optional>

#include "framework/plugin.hpp"
#include "processor/devices_in_use.hpp"
#include "processor/meters.hpp"
#include "processor/params.hpp"
#include "processor/rebuild.hpp"
#include "processor/signal_chain.hpp"

namespace fusko::processor {

class ProcessorPlugin final : public framework::Plugin {
public:
  using Chain = SignalChain<ProductDevices>;

  ProcessorPlugin();
  ~ProcessorPlugin() override;

  framework::ParamSet& params() noexcept override { return params_.set(); }
  ProcessorParams& processor_params() noexcept { return params_; }
  const MeterBlock& meters() const noexcept { return meters_; }

  bool initialise(const framework::BufferConfig& config) override;
  void deinitialise() noexcept override;
  void reset() noexcept override;
  void process(const framework::AudioBlock& block) noexcept override;
  std::uint32_t latency() const noexcept override;
  std::uint32_t tail() const noexcept override;
  bool meter_values(float& gain_reduction_db, float& lamp_current_ma) const noexcept override;

  std::string save_state() const override;
  bool load_state(std::string_view text) override;

  const Chain* chain() const noexcept { return chain_ ? &*chain_ : nullptr; }

private:
  ProcessorParams params_;
  MeterBlock meters_;
  RebuildSlot<ProductDevices::Preamp> slot_;
  std::unique_ptr<RebuildWorker> worker_;  // after the slot: its thread writes there
  std::optional<Chain> chain_;
  std::optional<framework::BufferConfig> config_;
};

}  // namespace fusko::processor
