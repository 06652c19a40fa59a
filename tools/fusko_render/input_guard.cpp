#include "fusko_render/input_guard.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace fusko::render {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  const std::filesystem::path ra = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path rb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && ra == rb;
}

namespace {

struct Named {
  const char* what;
  const std::string* path;
};

std::optional<std::string> first_same(const std::string& flag, const std::string& target, const std::vector<Named>& files) {
  for (const Named& f : files) {
    if (same_file(target, *f.path))
      return flag + " " + target + " is " + f.what + " " + *f.path + "; refusing to write over it";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> overwritten_input(const Options& o) {
  std::vector<Named> audio = {{"the input", &o.in}};
  if (!o.sidechain.empty()) audio.push_back({"the sidechain", &o.sidechain});

  std::vector<Named> under_out = audio;
  if (!o.preset.empty()) under_out.push_back({"the --preset file", &o.preset});
  if (auto why = first_same("OUT", o.out, under_out)) return why;
  if (o.save_preset.empty()) return std::nullopt;

  // Saving over the preset just applied updates it, which is the user's to ask;
  // saving over OUT would put the preset in the render's place.
  std::vector<Named> under_preset = audio;
  under_preset.push_back({"OUT", &o.out});
  return first_same("--save-preset", o.save_preset, under_preset);
}

}  // namespace fusko::render
