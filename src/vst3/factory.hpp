#pragma once
// The module's VST3 plug-in factory (IPluginFactory, 2 and 3): one audio
// class per CLAP plug-in that the build describes for VST3, created on the
// first GetPluginFactory and shared afterwards.
#include <travesty/factory.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vst3/module.hpp"

namespace fusko::vst3 {

inline constexpr const char* audio_module_class = "Audio Module Class";
inline constexpr const char* sdk_version = "VST 3.8.0";

struct ClassDescription {
  std::uint8_t cid[16];
  std::string name;
  std::string vendor;
  std::string version;
  std::string subcategories;
  std::string clap_id;
};

// The index-th class the module offers, or nothing.
std::optional<ClassDescription> describe_class(const ClapLibrary& library, std::int32_t index);
std::int32_t class_count(const ClapLibrary& library);

// The factory's interface pointer with one more reference for the caller.
void* plugin_factory() noexcept;

}  // namespace fusko::vst3
