#include "processor/lib.hpp"

#include <algorithm>
#include <cstring>

#include "processor/saved_state.hpp"

namespace fusko::processor {

ProcessorPlugin::ProcessorPlugin() = default;

ProcessorPlugin::~ProcessorPlugin() {
  chain_.reset();
  worker_.reset();  // joins before the slot goes
}

bool ProcessorPlugin::initialise(const framework::BufferConfig& config) {
  if (!(config.sample_rate >= min_sample_rate && config.sample_rate <= max_sample_rate)) return false;
  chain_.reset();
  RebuildLink<ProductDevices::Preamp> link;
  if (config.mode != framework::ProcessMode::offline) {
    if (!worker_)
      worker_ = std::make_unique<RebuildWorker>(
          [this](const RebuildRequest& r) { build_into_slot(r, slot_); });
    link = {&slot_, worker_.get()};
  }
  params_.set().prepare_smoothers(config.sample_rate);
  chain_.emplace(config.sample_rate, params_, link);
  config_ = config;
  return true;
}

void ProcessorPlugin::deinitialise() noexcept {}

void ProcessorPlugin::reset() noexcept {
  if (chain_) chain_->reset();
}

void ProcessorPlugin::process(const framework::AudioBlock& block) noexcept {
  const bool usable = block.channels >= 2 && block.in != nullptr && block.out != nullptr &&
                      block.in[0] != nullptr && block.in[1] != nullptr && block.out[0] != nullptr &&
                      block.out[1] != nullptr;
  if (!chain_ || !usable) {
    // Pass through whatever channels exist, as an absent effect would.
    if (block.in == nullptr || block.out == nullptr) return;
    for (std::uint32_t c = 0; c < block.channels; ++c)
      if (block.in[c] != nullptr && block.out[c] != nullptr && block.in[c] != block.out[c])
        std::memmove(block.out[c], block.in[c], sizeof(float) * block.frames);
    return;
  }
  framework::AudioBlock b = block;
  if (b.aux == nullptr || b.aux_channels == 0 || b.aux[0] == nullptr) {
    b.aux = nullptr;
    b.aux_channels = 0;
  } else if (b.aux_channels > 1 && b.aux[1] == nullptr) {
    b.aux_channels = 1;
  }
  chain_->process(b, meters_);
}

std::uint32_t ProcessorPlugin::latency() const noexcept {
  if (chain_) return chain_->latency();
  return chain_latency(config_ ? config_->sample_rate : 48000.0).total;
}

std::uint32_t ProcessorPlugin::tail() const noexcept { return chain_tail(config_ ? config_->sample_rate : 48000.0); }

bool ProcessorPlugin::meter_values(float& gain_reduction_db, float& lamp_current_ma) const noexcept {
  gain_reduction_db = meters_.gain_reduction_db.load(std::memory_order_relaxed);
  lamp_current_ma = meters_.lamp_current_ma.load(std::memory_order_relaxed);
  return true;
}

std::string ProcessorPlugin::save_state() const { return save_state_text(params_); }

bool ProcessorPlugin::load_state(std::string_view text) {
  // The face asks the host for a restart when active, which rebuilds the
  // chain for the restored choices.
  return load_state_text(params_, text);
}

}  // namespace fusko::processor
