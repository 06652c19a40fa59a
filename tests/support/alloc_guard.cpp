#include "support/alloc_guard.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool t_armed = false;
thread_local bool t_inside = false;  // our own bookkeeping must not count
thread_local fusko::test::GuardCounts t_counts;

void note_alloc() {
  if (t_armed && !t_inside) ++t_counts.allocations;
}
void note_free(void* p) {
  if (p != nullptr && t_armed && !t_inside) ++t_counts.frees;
}

}  // namespace

namespace fusko::test {

AllocGuard::AllocGuard() {
  t_counts = {};
  t_armed = true;
}
AllocGuard::~AllocGuard() { t_armed = false; }
GuardCounts AllocGuard::counts() const { return t_counts; }

#if defined(FUSKO_SANITIZE)
bool malloc_is_guarded() { return false; }
bool locks_are_guarded() { return false; }
#else
bool malloc_is_guarded() { return true; }
bool locks_are_guarded() { return true; }
#endif

}  // namespace fusko::test

#if !defined(FUSKO_SANITIZE)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  note_alloc();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t s) {
  note_alloc();
  return __libc_calloc(n, s);
}
void* realloc(void* p, std::size_t n) {
  note_alloc();
  return __libc_realloc(p, n);
}
void free(void* p) {
  note_free(p);
  __libc_free(p);
}
void* aligned_alloc(std::size_t a, std::size_t n) {
  note_alloc();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, std::size_t a, std::size_t n) {
  note_alloc();
  void* p = __libc_memalign(a, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#endif

namespace {
void* counted_new(std::size_t n) {
  note_alloc();
  const bool was = t_inside;
  t_inside = true;  // malloc below is the same allocation
  void* p = std::malloc(n == 0 ? 1 : n);
  t_inside = was;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* counted_new_aligned(std::size_t n, std::align_val_t a) {
  note_alloc();
  const bool was = t_inside;
  t_inside = true;
  void* p = std::aligned_alloc(static_cast<std::size_t>(a),
                               ((n + static_cast<std::size_t>(a) - 1) / static_cast<std::size_t>(a)) *
                                   static_cast<std::size_t>(a));
  t_inside = was;
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void counted_delete(void* p) {
  note_free(p);
  const bool was = t_inside;
  t_inside = true;
  std::free(p);
  t_inside = was;
}
}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted_new(n); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try { return counted_new(n); } catch (...) { return nullptr; }
}
void* operator new(std::size_t n, std::align_val_t a) { return counted_new_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_new_aligned(n, a); }
// Every form is replaced, or a form left to the runtime would pair its
// allocation with our release (a mismatch the sanitizers report).
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return counted_new_aligned(n, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try { return counted_new_aligned(n, a); } catch (...) { return nullptr; }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

#if !defined(FUSKO_SANITIZE)
// Blocking locks: interpose pthread_mutex_lock and forward to glibc's own
// entry point. A try-lock is allowed on the audio thread and is not counted.
// glibc keeps that entry point only as a compatibility version; bind to it by name.
extern "C" int fusko_glibc_mutex_lock(pthread_mutex_t*);
__asm__(".symver fusko_glibc_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
  if (t_armed && !t_inside) ++t_counts.locks;
  return fusko_glibc_mutex_lock(m);
}
#endif
