#pragma once
// A value or the message that says why there is none: how the preset library
// reports every failure a user or the file system can cause.
#include <optional>
#include <string>
#include <utility>

#include "util/require.hpp"

namespace fusko::editor {

template <class T>
class Outcome {
public:
  static Outcome success(T value) { return Outcome(std::move(value), {}); }
  static Outcome failure(std::string message) { return Outcome(std::nullopt, std::move(message)); }

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const T& value() const& {
    FUSKO_REQUIRE(value_.has_value(), "Outcome read although it holds an error");
    return *value_;
  }
  T& value() & {
    FUSKO_REQUIRE(value_.has_value(), "Outcome read although it holds an error");
    return *value_;
  }
  T&& value() && {
    FUSKO_REQUIRE(value_.has_value(), "Outcome read although it holds an error");
    return std::move(*value_);
  }
  // Empty when ok().
  const std::string& error() const noexcept { return error_; }

private:
  Outcome(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace fusko::editor
