#pragma once
// A value or the one-line reason it could not be made: how the host library
// reports every failure a user can cause (bad file, refusing plug-in).
#include <optional>
#include <string>
#include <utility>

#include "util/require.hpp"

namespace fusko::clap_host {

template <class T>
class Result {
public:
  static Result ok(T value) { return Result(std::move(value), {}); }
  static Result fail(std::string error) { return Result(std::nullopt, std::move(error)); }

  explicit operator bool() const noexcept { return value_.has_value(); }
  T& operator*() {
    FUSKO_REQUIRE(value_.has_value(), "Result read although it holds an error");
    return *value_;
  }
  T* operator->() { return &**this; }
  const std::string& error() const noexcept { return error_; }

private:
  Result(std::optional<T> value, std::string error) : value_(std::move(value)), error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace fusko::clap_host
