#include "fingerprint.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "loader/sha256.hpp"

namespace fusko::golden {

namespace {

static_assert(std::endian::native == std::endian::little, "the digests are of little-endian floats");

void add_interleaved(loader::Sha256& h, const StereoSignal& s) {
  std::array<float, 2> frame{};
  for (std::uint32_t i = 0; i < s.frames(); ++i) {
    frame[0] = s.left[i];
    frame[1] = s.right[i];
    h.update(std::as_bytes(std::span(frame)));
  }
}

void append_floats(std::string& text, const char* label, const std::vector<float>& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %zu\n", label, v.size() / 2);
  text += buf;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) {
    std::snprintf(buf, sizeof buf, "%.9g %.9g\n", static_cast<double>(v[i]), static_cast<double>(v[i + 1]));
    text += buf;
  }
}

// A line-by-line reader of the text written above.
class Lines {
public:
  explicit Lines(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    while (pos_ < text_.size()) {
      const std::size_t end = std::min(text_.find('\n', pos_), text_.size());
      std::string_view line = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
      if (!line.empty() && line[0] != '#') return line;
    }
    return std::nullopt;
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<std::string_view> field(Lines& lines, std::string_view key) {
  const auto line = lines.next();
  if (!line || !line->starts_with(key) || line->size() <= key.size() || (*line)[key.size()] != ' ')
    return std::nullopt;
  return line->substr(key.size() + 1);
}

std::optional<unsigned long> number(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  const std::string t(*s);
  char* end = nullptr;
  const unsigned long v = std::strtoul(t.c_str(), &end, 10);
  if (end == t.c_str() || *end != '\0') return std::nullopt;
  return v;
}

bool read_floats(Lines& lines, std::string_view key, std::vector<float>& v) {
  const auto count = number(field(lines, key));
  if (!count) return false;
  v.resize(*count * 2);
  for (std::size_t i = 0; i < *count; ++i) {
    const auto line = lines.next();
    if (!line) return false;
    const std::string t(*line);
    char* end = nullptr;
    v[2 * i] = std::strtof(t.c_str(), &end);
    char* end2 = nullptr;
    v[2 * i + 1] = std::strtof(end, &end2);
    if (end == t.c_str() || end2 == end) return false;
  }
  return true;
}

}  // namespace

std::string sha256_of(const StereoSignal& s, const StereoSignal* after) {
  loader::Sha256 h;
  add_interleaved(h, s);
  if (after != nullptr) add_interleaved(h, *after);
  return std::string(loader::view(loader::digest_text(h.finish())));
}

Fingerprint fingerprint(std::string name, const StereoSignal& in, const StereoSignal* sidechain,
                        const StereoSignal& out) {
  Fingerprint f;
  f.name = std::move(name);
  f.frames = out.frames();
  f.output_sha256 = sha256_of(out);
  f.input_sha256 = sha256_of(in, sidechain);
  // An odd stride, so the excerpt never locks onto a block or oversampling period.
  f.stride = std::max<std::uint32_t>(1, f.frames / excerpt_points) | 1u;
  for (std::uint32_t k = 0; k < f.frames; k += f.stride) {
    f.excerpt.push_back(out.left[k]);
    f.excerpt.push_back(out.right[k]);
  }
  for (std::uint32_t b = 0; b < f.frames; b += envelope_block) {
    const std::uint32_t e = std::min(f.frames, b + envelope_block);
    double sl = 0.0, sr = 0.0;
    float pl = 0.0f, pr = 0.0f;
    for (std::uint32_t i = b; i < e; ++i) {
      sl += static_cast<double>(out.left[i]) * out.left[i];
      sr += static_cast<double>(out.right[i]) * out.right[i];
      pl = std::max(pl, std::abs(out.left[i]));
      pr = std::max(pr, std::abs(out.right[i]));
    }
    f.rms.push_back(static_cast<float>(std::sqrt(sl / (e - b))));
    f.rms.push_back(static_cast<float>(std::sqrt(sr / (e - b))));
    f.peak.push_back(pl);
    f.peak.push_back(pr);
  }
  return f;
}

std::string to_text(const Fingerprint& f, std::string_view source) {
  std::string text = "# golden render fingerprint; " + std::string(source) + "\n";
  text += "case " + f.name + "\n";
  text += "frames " + std::to_string(f.frames) + "\n";
  text += "output-sha256 " + f.output_sha256 + "\n";
  text += "input-sha256 " + f.input_sha256 + "\n";
  text += "stride " + std::to_string(f.stride) + "\n";
  append_floats(text, "excerpt", f.excerpt);
  text += "block " + std::to_string(envelope_block) + "\n";
  append_floats(text, "rms", f.rms);
  append_floats(text, "peak", f.peak);
  if (f.rounding) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "rounding-change %.3g %.4g %.3g %.3g %.2f\n", f.rounding->max_excerpt_abs,
                  f.rounding->max_rms_db, f.rounding->max_rms_abs, f.rounding->max_peak_abs, f.rounding->residual_db);
    text += buf;
  }
  return text;
}

std::optional<Fingerprint> from_text(std::string_view text) {
  Lines lines(text);
  Fingerprint f;
  const auto name = field(lines, "case");
  const auto frames = number(field(lines, "frames"));
  const auto out_sha = field(lines, "output-sha256");
  const auto in_sha = field(lines, "input-sha256");
  const auto stride = number(field(lines, "stride"));
  if (!name || !frames || !out_sha || !in_sha || !stride || *stride == 0) return std::nullopt;
  f.name = *name;
  f.frames = static_cast<std::uint32_t>(*frames);
  f.output_sha256 = *out_sha;
  f.input_sha256 = *in_sha;
  f.stride = static_cast<std::uint32_t>(*stride);
  if (!read_floats(lines, "excerpt", f.excerpt)) return std::nullopt;
  if (number(field(lines, "block")) != envelope_block) return std::nullopt;
  if (!read_floats(lines, "rms", f.rms) || !read_floats(lines, "peak", f.peak)) return std::nullopt;
  if (f.rms.size() != f.peak.size()) return std::nullopt;
  if (const auto line = lines.next()) {
    Difference r;
    if (!line->starts_with("rounding-change ")) return std::nullopt;
    const std::string t(line->substr(16));
    if (std::sscanf(t.c_str(), "%lg %lg %lg %lg %lg", &r.max_excerpt_abs, &r.max_rms_db, &r.max_rms_abs,
                    &r.max_peak_abs, &r.residual_db) != 5)
      return std::nullopt;
    f.rounding = r;
  }
  return f;
}

Difference compare(const Fingerprint& golden, const Fingerprint& now) {
  Difference d;
  d.identical = golden.output_sha256 == now.output_sha256;
  d.same_input = golden.input_sha256 == now.input_sha256;
  d.same_length = golden.frames == now.frames && golden.stride == now.stride &&
                  golden.excerpt.size() == now.excerpt.size() && golden.rms.size() == now.rms.size();
  if (!d.same_length) return d;
  double signal = 0.0, residual = 0.0;
  for (std::size_t i = 0; i < golden.excerpt.size(); ++i) {
    const double g = golden.excerpt[i], e = static_cast<double>(now.excerpt[i]) - g;
    d.max_excerpt_abs = std::max(d.max_excerpt_abs, std::abs(e));
    signal += g * g;
    residual += e * e;
  }
  if (residual > 0.0) d.residual_db = signal > 0.0 ? 10.0 * std::log10(residual / signal) : 300.0;
  for (std::size_t i = 0; i < golden.rms.size(); ++i) {
    const double g = golden.rms[i], n = now.rms[i];
    if (g >= rms_floor && n >= rms_floor)
      d.max_rms_db = std::max(d.max_rms_db, std::abs(20.0 * std::log10(n / g)));
    else
      d.max_rms_abs = std::max(d.max_rms_abs, std::abs(n - g));
    d.max_peak_abs = std::max(d.max_peak_abs, std::abs(static_cast<double>(now.peak[i]) - golden.peak[i]));
  }
  return d;
}

}  // namespace fusko::golden
