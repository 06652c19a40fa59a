#include "heap_count.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace fusko::bench {

namespace {

// Every block carries its size and the pointer malloc gave in a header just
// before the address handed out, so that frees can be counted by size and
// aligned blocks released correctly.
struct Header {
  void* base;
  std::size_t size;
  std::uint64_t counted;  // allocated while counting
};

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0}, bytes{0}, freed{0};

void* allocate(std::size_t size, std::size_t align) noexcept {
  if (align < alignof(Header)) align = alignof(Header);
  const std::size_t offset = (sizeof(Header) + align - 1) / align * align;
  void* base = std::malloc(size + offset + align);
  if (base == nullptr) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(base) + offset;
  start = (start + align - 1) / align * align;
  auto* h = reinterpret_cast<Header*>(start) - 1;
  const bool on = counting.load(std::memory_order_relaxed);
  *h = Header{base, size, on ? 1u : 0u};
  if (on) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return reinterpret_cast<void*>(start);
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  const Header* h = static_cast<Header*>(p) - 1;
  if (h->counted != 0 && counting.load(std::memory_order_relaxed)) freed.fetch_add(h->size, std::memory_order_relaxed);
  std::free(h->base);
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
  void* p = allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void start_heap_count() noexcept {
  allocations = 0;
  bytes = 0;
  freed = 0;
  counting = true;
}

HeapCount stop_heap_count() noexcept {
  counting = false;
  return {allocations.load(), bytes.load(), freed.load()};
}

}  // namespace fusko::bench

using fusko::bench::allocate;
using fusko::bench::allocate_or_throw;
using fusko::bench::release;

void* operator new(std::size_t n) { return allocate_or_throw(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
