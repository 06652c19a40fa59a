#include "vst3/factory.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include "vst3/com.hpp"
#include "vst3/ids.hpp"
#include "vst3/instance.hpp"
#include "vst3/strings.hpp"

namespace fusko::vst3 {

namespace {

constexpr std::int32_t many_instances = 0x7FFFFFFF;
constexpr std::int32_t unicode_flag = 1 << 4;

// The CLAP plug-ins the build describes for VST3, in the CLAP factory's order.
std::optional<std::uint32_t> clap_index(const ClapLibrary& library, std::int32_t class_index) {
  if (library.plugins == nullptr || library.vst3_info == nullptr || library.vst3_info->get_vst3_info == nullptr ||
      class_index < 0)
    return std::nullopt;
  const std::uint32_t n = library.plugins->get_plugin_count(library.plugins);
  std::int32_t seen = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const clap_plugin_info_as_vst3_t* info = library.vst3_info->get_vst3_info(library.vst3_info, i);
    // Without a fixed class id a plug-in has no VST3 face: a derived one could
    // change with a new release and orphan every saved project.
    if (info == nullptr || info->componentId == nullptr) continue;
    if (library.plugins->get_plugin_descriptor(library.plugins, i) == nullptr) continue;
    if (seen++ == class_index) return i;
  }
  return std::nullopt;
}

const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

class Factory {
public:
  Factory() { face_.owner = this; face_.table = &table; }
  // Destroyed as the module unloads: a host that never released us may have
  // freed its context already.
  ~Factory() { host_context_.forget(); }
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;
  void* interface() noexcept { return &face_; }

private:
  static Factory& self(void* p) { return owner_of<Factory>(p); }

  static v3_result V3_API query_interface(void* p, const v3_tuid iid, void** obj) {
    if (obj == nullptr) return V3_INVALID_ARG;
    if (same_id(iid, v3_funknown_iid) || same_id(iid, v3_plugin_factory_iid) ||
        same_id(iid, v3_plugin_factory_2_iid) || same_id(iid, v3_plugin_factory_3_iid)) {
      ref(p);
      *obj = p;
      return V3_OK;
    }
    *obj = nullptr;
    return V3_NO_INTERFACE;
  }
  // The factory lives as long as the module; the count only mirrors the host's references.
  static uint32_t V3_API ref(void* p) { return ++self(p).refs_; }
  static uint32_t V3_API unref(void* p) {
    std::uint32_t r = self(p).refs_.load();
    while (r > 0 && !self(p).refs_.compare_exchange_weak(r, r - 1)) {
    }
    if (r == 1) self(p).drop_host_context();
    return r > 0 ? r - 1 : 0;
  }

  static v3_result V3_API get_factory_info(void*, v3_factory_info* info) {
    if (info == nullptr) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    const ClapLibrary* lib = clap_library();
    const clap_plugin_factory_as_vst3_t* v = lib != nullptr ? lib->vst3_info : nullptr;
    const clap_plugin_descriptor_t* first =
        lib != nullptr && lib->plugins != nullptr && lib->plugins->get_plugin_count(lib->plugins) > 0
            ? lib->plugins->get_plugin_descriptor(lib->plugins, 0)
            : nullptr;
    const char* vendor = v != nullptr && v->vendor != nullptr ? v->vendor : first != nullptr ? first->vendor : "";
    const char* url = v != nullptr && v->vendor_url != nullptr ? v->vendor_url : first != nullptr ? first->url : "";
    copy_utf8(info->vendor, sizeof info->vendor, or_empty(vendor));
    copy_utf8(info->url, sizeof info->url, or_empty(url));
    copy_utf8(info->email, sizeof info->email, v != nullptr ? or_empty(v->email_contact) : "");
    info->flags = unicode_flag;
    return V3_OK;
  }
  static int32_t V3_API num_classes(void*) {
    const ClapLibrary* lib = clap_library();
    return lib != nullptr ? class_count(*lib) : 0;
  }
  static std::optional<ClassDescription> described(int32_t index) {
    const ClapLibrary* lib = clap_library();
    if (lib == nullptr) return std::nullopt;
    try {
      return describe_class(*lib, index);
    } catch (...) {
      return std::nullopt;
    }
  }
  // What the three class-info forms share: id, cardinality and category.
  template <class Info, class Described>
  static void fill_common(Info& info, const Described& d) noexcept {
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.class_id, d.cid, id_size);
    info.cardinality = many_instances;
    copy_utf8(info.category, sizeof info.category, audio_module_class);
  }
  static v3_result V3_API get_class_info(void*, int32_t index, v3_class_info* info) {
    if (info == nullptr) return V3_INVALID_ARG;
    const auto d = described(index);
    if (!d) return V3_INVALID_ARG;
    fill_common(*info, *d);
    copy_utf8(info->name, sizeof info->name, d->name);
    return V3_OK;
  }
  static v3_result V3_API get_class_info_2(void*, int32_t index, v3_class_info_2* info) {
    if (info == nullptr) return V3_INVALID_ARG;
    const auto d = described(index);
    if (!d) return V3_INVALID_ARG;
    fill_common(*info, *d);
    copy_utf8(info->name, sizeof info->name, d->name);
    info->class_flags = 0;  // one object is processor and controller: not distributable
    copy_utf8(info->sub_categories, sizeof info->sub_categories, d->subcategories);
    copy_utf8(info->vendor, sizeof info->vendor, d->vendor);
    copy_utf8(info->version, sizeof info->version, d->version);
    copy_utf8(info->sdk_version, sizeof info->sdk_version, sdk_version);
    return V3_OK;
  }
  static v3_result V3_API get_class_info_utf16(void*, int32_t index, v3_class_info_3* info) {
    if (info == nullptr) return V3_INVALID_ARG;
    const auto d = described(index);
    if (!d) return V3_INVALID_ARG;
    fill_common(*info, *d);
    copy_utf16(info->name, std::size(info->name), d->name);
    info->class_flags = 0;
    copy_utf8(info->sub_categories, sizeof info->sub_categories, d->subcategories);
    copy_utf16(info->vendor, std::size(info->vendor), d->vendor);
    copy_utf16(info->version, std::size(info->version), d->version);
    copy_utf16(info->sdk_version, std::size(info->sdk_version), sdk_version);
    return V3_OK;
  }
  static v3_result V3_API set_host_context(void* p, v3_funknown** host) {
    std::lock_guard lock(self(p).mutex_);
    self(p).host_context_.reset(host);
    return V3_OK;
  }
  static v3_result V3_API create_instance(void* p, const v3_tuid class_id, const v3_tuid iid, void** obj) {
    if (obj == nullptr) return V3_INVALID_ARG;
    *obj = nullptr;
    const ClapLibrary* lib = clap_library();
    if (lib == nullptr) return V3_NOT_INITIALIZED;
    for (int32_t i = 0;; ++i) {
      const auto d = described(i);
      if (!d) return V3_INVALID_ARG;
      if (!same_id(d->cid, class_id)) continue;
      v3_funknown** context = nullptr;
      {
        std::lock_guard lock(self(p).mutex_);
        context = self(p).host_context_.get();
        if (context != nullptr) unknown_of(context)->ref(context);
      }
      Instance* instance = Instance::create(*lib->plugins, d->clap_id.c_str(), context);
      if (context != nullptr) unknown_of(context)->unref(context);
      if (instance == nullptr) return V3_INTERNAL_ERR;
      const v3_result r = instance->query_interface(iid, obj);
      instance->release();
      return r;
    }
  }

  void drop_host_context() {
    std::lock_guard lock(mutex_);
    host_context_.reset();
  }

  static constexpr v3_plugin_factory_cpp table = {
      {&query_interface, &ref, &unref},
      {&get_factory_info, &num_classes, &get_class_info, &create_instance},
      {&get_class_info_2},
      {&get_class_info_utf16, &set_host_context},
  };

  Face<Factory> face_{};
  std::atomic<std::uint32_t> refs_{0};
  std::mutex mutex_;
  HostRef<v3_funknown> host_context_;
};

}  // namespace

std::optional<ClassDescription> describe_class(const ClapLibrary& library, std::int32_t index) {
  const auto i = clap_index(library, index);
  if (!i) return std::nullopt;
  const clap_plugin_descriptor_t* desc = library.plugins->get_plugin_descriptor(library.plugins, *i);
  const clap_plugin_info_as_vst3_t* info = library.vst3_info->get_vst3_info(library.vst3_info, *i);
  ClassDescription d{};
  std::memcpy(d.cid, *info->componentId, id_size);
  d.name = or_empty(desc->name);
  d.vendor = info->vendor != nullptr ? info->vendor : or_empty(desc->vendor);
  d.version = or_empty(desc->version);
  d.subcategories = info->features != nullptr ? info->features : "Fx";
  d.clap_id = or_empty(desc->id);
  return d;
}

std::int32_t class_count(const ClapLibrary& library) {
  std::int32_t n = 0;
  while (clap_index(library, n)) ++n;
  return n;
}

void* plugin_factory() noexcept {
  static Factory factory;
  void* p = factory.interface();
  unknown_of(p)->ref(p);
  return p;
}

}  // namespace fusko::vst3
