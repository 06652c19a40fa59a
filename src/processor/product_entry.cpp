// The product behind the plug-in faces: its description and instances.
#include "framework/product_hooks.hpp"
#include "processor/lib.hpp"
#include "processor/product.hpp"

namespace fusko::framework {

namespace {

// The VST3 class id. Hosts store it in their projects, so it never changes:
// the vendor word, Plugin and the product word (15 characters) and one '_'.
constexpr char vst3_component_id[] = "ZELKPluginFUSKO_";
static_assert(sizeof vst3_component_id == 16 + 1);

}  // namespace

const PluginInfo& product_info() noexcept {
  static const char* const features[] = {product::features[0], product::features[1], product::features[2], nullptr};
  static const PluginInfo info{product::id,      product::name,    product::vendor,      product::url,
                               nullptr,          nullptr,          product::version,     product::description,
                               features,         product::sidechain_port_name,
                               product::support_email, product::vst3_subcategories, vst3_component_id};
  return info;
}

std::unique_ptr<Plugin> create_product_plugin() { return std::make_unique<processor::ProcessorPlugin>(); }

}  // namespace fusko::framework
