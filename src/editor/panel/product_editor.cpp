// The product's editor for the plug-in faces.
#include "editor/panel/fusko_editor.hpp"
#include "framework/product_hooks.hpp"
#include "processor/lib.hpp"

namespace fusko::framework {

std::unique_ptr<Editor> create_product_editor(Plugin& plugin, EditContext& context) {
  // The faces only ever hold the product's own plug-in object.
  auto& product = static_cast<processor::ProcessorPlugin&>(plugin);
  return std::make_unique<editor::FuskoEditor>(product.processor_params(), product.meters(), context);
}

}  // namespace fusko::framework
