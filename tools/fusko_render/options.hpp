#pragma once
// fusko-render's command line: what the user asked for, read from argv, and
// the help text.
#include <cstdint>
#include <string>
#include <vector>

#include "clap_host/result.hpp"

namespace fusko::render {

struct Setting {
  std::string id;
  std::string value;
  std::string typed;  // "id=value" as given, for messages
};

enum class FileFormat { from_extension, wav, flac, aiff };
enum class SampleBits { from_input, pcm16, pcm24, float32 };

struct Options {
  std::string in;
  std::string out;
  std::string plugin;
  std::string sidechain;  // empty: none
  std::string preset;       // applied before the --set values; empty: none
  std::string save_preset;  // written once OUT is; empty: none
  std::vector<Setting> settings;
  std::uint32_t block = 512;
  FileFormat format = FileFormat::from_extension;
  SampleBits bits = SampleBits::from_input;
  bool compensate_latency = false;
  bool list = false;
  bool quiet = false;
  bool help = false;
};

inline constexpr std::uint32_t max_block = 65536;

// Every --opt takes its value as the next argument or after "=".
clap_host::Result<Options> parse_options(int argc, const char* const* argv, const std::string& default_plugin);
std::string usage_text(const std::string& default_plugin);

}  // namespace fusko::render
