#pragma once
// Denormals cost hundreds of cycles each in the circuit models' decaying
// states; the audio thread flushes them to zero while processing and gives
// the host its own floating-point mode back afterwards.
#include <xmmintrin.h>

namespace fusko::framework {

class ScopedFlushToZero {
public:
  static constexpr unsigned ftz_daz = 0x8040u;  // MXCSR flush-to-zero | denormals-are-zero
  ScopedFlushToZero() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | ftz_daz); }
  ~ScopedFlushToZero() { _mm_setcsr(saved_); }
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
  unsigned saved_;
};

}  // namespace fusko::framework
