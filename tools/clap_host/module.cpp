#include "clap_host/module.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fusko::clap_host {

namespace {

std::string dl_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown dynamic loader error";
}

std::string version_text(const clap_version_t& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

}  // namespace

Result<ClapModule> ClapModule::open(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Result<ClapModule>::fail(path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Result<ClapModule>::fail(path + ": not a CLAP module file");

  // entry->init wants the module's own path; an absolute one also keeps dlopen
  // from searching the library path for a bare file name.
  char resolved[PATH_MAX];
  const std::string full = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;

  dlerror();
  void* handle = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Result<ClapModule>::fail("cannot load the plug-in: " + dl_error());

  const auto* entry = static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
  const auto give_up = [&](std::string why) {
    ::dlclose(handle);
    return Result<ClapModule>::fail(std::move(why));
  };
  if (entry == nullptr) return give_up(path + " is not a CLAP module (it has no clap_entry)");
  if (!clap_version_is_compatible(entry->clap_version))
    return give_up(path + " speaks CLAP " + version_text(entry->clap_version) + ", which this host does not");
  if (entry->init == nullptr || entry->deinit == nullptr || entry->get_factory == nullptr)
    return give_up(path + " has an incomplete clap_entry");
  if (!entry->init(full.c_str())) return give_up(path + " refused to initialise");

  const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (factory == nullptr || factory->get_plugin_count == nullptr || factory->get_plugin_descriptor == nullptr ||
      factory->create_plugin == nullptr) {
    entry->deinit();
    return give_up(path + " has no plug-in factory");
  }
  return Result<ClapModule>::ok(ClapModule(full, handle, entry, factory));
}

ClapModule::ClapModule(std::string path, void* handle, const clap_plugin_entry_t* entry,
                       const clap_plugin_factory_t* factory) noexcept
    : path_(std::move(path)), handle_(handle), entry_(entry), factory_(factory) {}

ClapModule::ClapModule(ClapModule&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_), entry_(other.entry_), factory_(other.factory_) {
  other.handle_ = nullptr;
  other.entry_ = nullptr;
  other.factory_ = nullptr;
}

ClapModule::~ClapModule() {
  if (handle_ == nullptr) return;
  entry_->deinit();
  ::dlclose(handle_);
}

std::uint32_t ClapModule::plugin_count() const noexcept { return factory_->get_plugin_count(factory_); }

const clap_plugin_descriptor_t* ClapModule::descriptor(std::uint32_t index) const noexcept {
  if (index >= plugin_count()) return nullptr;
  return factory_->get_plugin_descriptor(factory_, index);
}

}  // namespace fusko::clap_host
