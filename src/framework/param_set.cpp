#include "framework/param_set.hpp"

#include "util/require.hpp"

namespace fusko::framework {

Param& ParamSet::add(ParamSpec definition) {
  FUSKO_REQUIRE(find(definition.id) == nullptr, "parameter ids must be unique");
  FUSKO_REQUIRE(find_numeric(numeric_id_for(definition.id)) == nullptr, "parameter host ids must be unique");
  params_.push_back(std::make_unique<Param>(std::move(definition)));
  return *params_.back();
}

Param* ParamSet::find(std::string_view id) const noexcept {
  for (const auto& p : params_)
    if (p->id() == id) return p.get();
  return nullptr;
}

Param* ParamSet::find_numeric(std::uint32_t numeric_id) const noexcept {
  for (const auto& p : params_)
    if (p->numeric_id() == numeric_id) return p.get();
  return nullptr;
}

std::size_t ParamSet::index_of(const Param& param) const noexcept {
  for (std::size_t i = 0; i < params_.size(); ++i)
    if (params_[i].get() == &param) return i;
  return params_.size();
}

void ParamSet::prepare_smoothers(double sample_rate) noexcept {
  for (const auto& p : params_) p->smoother().configure(p->definition().smoothing_ms, sample_rate);
  snap_smoothers();
}

void ParamSet::snap_smoothers() noexcept {
  for (const auto& p : params_) p->smoother().reset(p->value());
}

}  // namespace fusko::framework
