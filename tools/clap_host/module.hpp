#pragma once
// One loaded CLAP module (.clap file): dlopen, clap_entry, init and the plug-in
// factory, undone in reverse order when the object goes. Instances made from
// it must be destroyed first.
#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstdint>
#include <string>

#include "clap_host/result.hpp"

namespace fusko::clap_host {

class ClapModule {
public:
  // Loads with RTLD_NOW | RTLD_LOCAL, as a DAW does; every failure is a
  // one-line reason naming the file.
  static Result<ClapModule> open(const std::string& path);

  ClapModule(ClapModule&& other) noexcept;
  ClapModule& operator=(ClapModule&&) = delete;
  ClapModule(const ClapModule&) = delete;
  ClapModule& operator=(const ClapModule&) = delete;
  ~ClapModule();

  const std::string& path() const noexcept { return path_; }
  const clap_plugin_entry_t& entry() const noexcept { return *entry_; }
  const clap_plugin_factory_t& factory() const noexcept { return *factory_; }

  std::uint32_t plugin_count() const noexcept;
  // Null when index is past the end.
  const clap_plugin_descriptor_t* descriptor(std::uint32_t index) const noexcept;

private:
  ClapModule(std::string path, void* handle, const clap_plugin_entry_t* entry,
             const clap_plugin_factory_t* factory) noexcept;

  std::string path_;
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

}  // namespace fusko::clap_host
