#include "editor/preset_reader.hpp"

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "processor/product.hpp"

namespace fusko::editor {

namespace {

using nlohmann::json;

// Hands the text to the JSON reader byte by byte and counts how far it has
// read, which is where a duplicate member's key ends.
class CountingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* consumed) noexcept : p_(p), consumed_(consumed) {}
  reference operator*() const noexcept { return *p_; }
  CountingIterator& operator++() noexcept {
    ++p_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) noexcept {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& o) const noexcept { return p_ == o.p_; }

private:
  const char* p_;
  std::size_t* consumed_;
};

// Syntax check without building anything: the reader's own message for a
// syntax error, or the key and end offset of the first member given twice
// in any object.
class SyntaxCheck final : public nlohmann::json_sax<json> {
public:
  explicit SyntaxCheck(const std::size_t& consumed) : consumed_(consumed) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    if (keys_.back().insert(k).second) return true;
    duplicate_ = k;
    duplicate_end_ = consumed_;
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) override {
    message_ = e.what();
    return false;
  }

  const std::string& message() const noexcept { return message_; }
  const std::optional<std::string>& duplicate() const noexcept { return duplicate_; }
  std::size_t duplicate_end() const noexcept { return duplicate_end_; }

private:
  const std::size_t& consumed_;
  std::vector<std::set<std::string>> keys_;
  std::string message_;
  std::optional<std::string> duplicate_;
  std::size_t duplicate_end_ = 0;
};

// The reader's messages begin with an exception tag ("[json.exception.
// parse_error.101] "); the description follows it.
std::string without_exception_tag(const std::string& what) {
  if (what.rfind("[json.exception.", 0) == 0)
    if (const auto close = what.find("] "); close != std::string::npos) return what.substr(close + 2);
  return what;
}

// "line L, column C" of the byte before offset end, counted as the reader
// counts them (1-based, bytes).
std::string position_text(std::string_view text, std::size_t end) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(end - line_start);
}

std::optional<std::string> check_syntax(std::string_view text) {
  std::size_t consumed = 0;
  SyntaxCheck check(consumed);
  const CountingIterator first(text.data(), &consumed);
  const CountingIterator last(text.data() + text.size(), &consumed);
  if (json::sax_parse(first, last, &check)) return std::nullopt;
  if (check.duplicate())
    return "member \"" + *check.duplicate() + "\" given twice at " + position_text(text, check.duplicate_end());
  return without_exception_tag(check.message());
}

bool is_int32(const json& x) {
  if (x.is_number_unsigned()) return x.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()};
  if (x.is_number_integer()) {
    const auto v = x.get<std::int64_t>();
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
  }
  return false;
}

// One member named by a known tag, holding a value of that kind; a float may
// be null, which stands for a value that was not finite.
bool is_tagged_value(const json& v) {
  if (!v.is_object() || v.size() != 1) return false;
  const auto it = v.cbegin();
  const std::string& tag = it.key();
  const json& x = it.value();
  if (tag == "f32") return x.is_number() || x.is_null();
  if (tag == "i32") return is_int32(x);
  if (tag == "bool") return x.is_boolean();
  if (tag == "string") return x.is_string();
  return false;
}

// The record from a syntactically sound document; a description of the
// first structure error otherwise.
std::variant<Preset, std::string> read_record(const json& doc) {
  if (!doc.is_object()) return std::string("the text is not a JSON object");
  Preset p;
  const auto text_member = [&](const char* key, std::string& into, bool required) -> std::optional<std::string> {
    const auto it = doc.find(key);
    if (it == doc.end()) {
      if (required) return "missing member \"" + std::string(key) + "\"";
      into.clear();
      return std::nullopt;
    }
    if (!it->is_string()) return "member \"" + std::string(key) + "\" is not a string";
    into = it->get<std::string>();
    return std::nullopt;
  };
  if (auto e = text_member("format", p.format, true)) return *e;
  {
    const auto it = doc.find("format_version");
    if (it == doc.end()) return std::string("missing member \"format_version\"");
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::string("member \"format_version\" is not an unsigned 32-bit integer");
    p.format_version = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (auto e = text_member("plugin", p.plugin, true)) return *e;
  if (auto e = text_member("name", p.name, true)) return *e;
  if (auto e = text_member("category", p.category, false)) return *e;
  if (auto e = text_member("note", p.note, false)) return *e;
  const auto params = doc.find("params");
  if (params == doc.end()) return std::string("missing member \"params\"");
  if (!params->is_object()) return std::string("member \"params\" is not an object");
  for (const auto& [id, value] : params->items()) {
    if (!is_tagged_value(value)) return "the value of parameter \"" + id + "\" is not a tagged value";
    p.params.emplace(id, value);
  }
  return p;
}

}  // namespace

Outcome<Preset> load_preset_text(std::string_view text) {
  if (const auto error = check_syntax(text)) return Outcome<Preset>::failure("damaged preset: " + *error);
  // Sound syntax: this second read cannot fail.
  const json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  auto record = read_record(doc);
  if (auto* error = std::get_if<std::string>(&record)) return Outcome<Preset>::failure("damaged preset: " + *error);
  Preset p = std::move(std::get<Preset>(record));
  if (p.format != preset_format_tag) return Outcome<Preset>::failure("this is not a ZELK preset");
  if (p.plugin != product::id) return Outcome<Preset>::failure("this preset belongs to another plugin (" + p.plugin + ")");
  if (p.format_version > preset_format_version)
    return Outcome<Preset>::failure("this preset is from a newer version of the plugin");
  return Outcome<Preset>::success(std::move(p));
}

}  // namespace fusko::editor
