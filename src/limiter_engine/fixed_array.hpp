#pragma once
// FixedArray: a contiguous array whose length is chosen once, when it is made.
// It has no way to grow or shrink, so storage handed out at construction stays
// where it is for the life of the engine; copying makes a new block (a
// construction-time operation), element access never allocates. It converts
// to std::span like any contiguous range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "util/require.hpp"

namespace fusko::limiter {

template <class T>
class FixedArray {
 public:
  FixedArray() = default;
  explicit FixedArray(std::size_t size, const T& value = T{}) : data_(allocate(size)), size_(size) {
    std::fill_n(data_.get(), size_, value);
  }
  explicit FixedArray(std::span<const T> values) : FixedArray(values.size()) {
    std::copy(values.begin(), values.end(), data_.get());
  }
  FixedArray(std::initializer_list<T> values) : FixedArray(std::span<const T>(values.begin(), values.size())) {}

  FixedArray(const FixedArray& other) : FixedArray(std::span<const T>(other)) {}
  FixedArray& operator=(const FixedArray& other) {
    if (this != &other) *this = FixedArray(other);
    return *this;
  }
  FixedArray(FixedArray&&) noexcept = default;
  FixedArray& operator=(FixedArray&&) noexcept = default;
  ~FixedArray() = default;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] T* data() noexcept { return data_.get(); }
  [[nodiscard]] const T* data() const noexcept { return data_.get(); }
  [[nodiscard]] T& operator[](std::size_t i) noexcept { return data_[i]; }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  [[nodiscard]] T* begin() noexcept { return data_.get(); }
  [[nodiscard]] T* end() noexcept { return data_.get() + size_; }
  [[nodiscard]] const T* begin() const noexcept { return data_.get(); }
  [[nodiscard]] const T* end() const noexcept { return data_.get() + size_; }

  void fill(const T& value) noexcept { std::fill_n(data_.get(), size_, value); }

  // Copies an array of the same length into this one (snapshots, restores).
  void copy_from(std::span<const T> source) noexcept {
    FUSKO_REQUIRE(source.size() == size_, "FixedArray::copy_from: source length differs from the array's");
    std::copy(source.begin(), source.end(), data_.get());
  }

 private:
  static std::unique_ptr<T[]> allocate(std::size_t size) {
    // Also tells the compiler the size is in range: otherwise, inlined into
    // callers, GCC 12 warns of new[]'s branch for sizes that overflow.
    FUSKO_REQUIRE(size <= PTRDIFF_MAX / sizeof(T), "FixedArray: length beyond the address space");
    return size == 0 ? nullptr : std::make_unique<T[]>(size);
  }

  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

}  // namespace fusko::limiter
