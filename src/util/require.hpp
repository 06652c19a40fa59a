#pragma once
// Programming errors (an index out of range, mismatched lengths) abort with a
// message naming the violated condition; they are never reported as values.
#include <cstdio>
#include <cstdlib>

#define FUSKO_REQUIRE(cond, message)                                                  \
  do {                                                                                \
    if (!(cond)) [[unlikely]] {                                                       \
      std::fprintf(stderr, "fusko: %s (%s) at %s:%d\n", message, #cond, __FILE__, __LINE__); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)
