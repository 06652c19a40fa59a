#pragma once
// A small VST3 host for Windows, as hosts load a module: LoadLibraryW,
// InitDll, GetPluginFactory, the factory's class list, one instance with its
// component, processor and controller faces, offline processing of stereo
// float blocks, and the state through an in-memory IBStream. It knows the
// plug-in only through the module's exports.
#include <windows.h>

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fusko::test::windows {

struct ClassInfo {
  std::string class_id;  // 32 upper-case hexadecimal digits, as hosts show it
  std::string category, name, vendor, version, sdk_version, subcategories;
};

struct FactoryInfo {
  std::string vendor, url, email;
  std::vector<ClassInfo> classes;
};

class Module {
public:
  // Null handle when the file cannot be loaded or lacks an export.
  explicit Module(const std::wstring& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const noexcept { return init_ != nullptr; }
  bool init() const { return init_(); }
  bool exit() const { return exit_(); }
  // IPluginFactory with a reference for the caller.
  void* factory() const { return get_factory_(); }
  FactoryInfo describe() const;

private:
  HMODULE handle_ = nullptr;
  bool (*init_)() = nullptr;
  bool (*exit_)() = nullptr;
  void* (*get_factory_)() = nullptr;
};

// Stereo, planar.
struct Audio {
  double rate = 48000.0;
  std::vector<float> l, r;
  std::size_t frames() const noexcept { return l.size(); }
};

// 16/24/32-bit integer or 32-bit float WAV, mono played into both channels.
std::optional<Audio> read_wav(const std::wstring& path);

class Instance {
public:
  Instance(const Module& module, const std::uint8_t class_id[16]);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const noexcept { return component_ != nullptr && processor_ != nullptr; }
  v3_edit_controller** controller() const noexcept { return controller_; }
  bool activate(double rate, std::int32_t max_block);
  void deactivate();
  std::uint32_t latency() const;
  // The whole input in blocks of `block` frames, offline; nothing when a process call fails.
  std::optional<Audio> render(const Audio& in, std::int32_t block);
  std::optional<std::vector<std::uint8_t>> state();
  bool load(const std::vector<std::uint8_t>& bytes);

private:
  v3_component** component_ = nullptr;
  v3_audio_processor** processor_ = nullptr;
  v3_edit_controller** controller_ = nullptr;
};

}  // namespace fusko::test::windows
