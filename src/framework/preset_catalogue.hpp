#pragma once
// The product's user presets as a host's preset browser sees them: a folder
// of files, what one file shows (name, category, note) and loading one into
// an instance. Free of CLAP; the faces turn it into their hosts' interfaces.
// Every call runs on the host's main thread or an indexing thread of its own:
// none keeps state between calls.
#include <optional>
#include <string>

#include "framework/plugin.hpp"

namespace fusko::framework {

struct PresetListing {
  std::string name;
  std::string category;
  std::string note;
};

class PresetCatalogue {
public:
  virtual ~PresetCatalogue() = default;

  // The folder that holds the user presets (it may not exist yet).
  virtual std::string folder() const = 0;
  // The preset files' name ending, without the dot.
  virtual const char* file_extension() const = 0;

  // What the editor's browser shows for this file; the reason it would not
  // list it otherwise.
  virtual std::optional<std::string> describe(const std::string& path, PresetListing& out) const = 0;
  // Applies the file to the instance's parameters as the editor's browser
  // does. On a refusal (the reason is returned) nothing has changed.
  virtual std::optional<std::string> load(Plugin& plugin, const std::string& path) const = 0;
};

// Defined by the product beside its editor; only the plug-in module links it.
const PresetCatalogue& product_presets() noexcept;

}  // namespace fusko::framework
