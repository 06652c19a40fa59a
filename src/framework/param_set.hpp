#pragma once
// The plug-in's parameters in declaration order, with lookup by string id and
// by host id. Built once per instance; never resized afterwards.
#include <memory>
#include <string_view>
#include <vector>

#include "framework/param.hpp"

namespace fusko::framework {

class ParamSet {
public:
  ParamSet() = default;
  ParamSet(const ParamSet&) = delete;
  ParamSet& operator=(const ParamSet&) = delete;

  // Appends a parameter; ids and host ids must be unique.
  Param& add(ParamSpec definition);

  std::size_t size() const noexcept { return params_.size(); }
  Param& at(std::size_t index) const noexcept { return *params_[index]; }
  Param* find(std::string_view id) const noexcept;
  Param* find_numeric(std::uint32_t numeric_id) const noexcept;
  std::size_t index_of(const Param& p) const noexcept;

  // Audio thread: configure smoothers for a rate and jump them to their values.
  void prepare_smoothers(double sample_rate) noexcept;
  void snap_smoothers() noexcept;

private:
  std::vector<std::unique_ptr<Param>> params_;
};

}  // namespace fusko::framework
