/*
 * Replaces the global operator new and delete so that each C++ allocation adds its requested size
 * to a running total and each deallocation takes it off again. Every form of new ends in allocate,
 * which writes a small record just below the pointer it hands out; every form of delete ends in
 * release, which reads that record back. The two must therefore stay paired: release can't take a
 * pointer that came straight from malloc.
 */
#include "heap_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The counters every allocation of the process updates; a profiler's, not the program's.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

// Each block keeps its size in a header of this many bytes, which keeps the block aligned for
// any fundamental type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void counted(std::size_t size) {
  const std::size_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this thread stores its total or another
  // has stored one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size, std::size_t align) {
  const std::size_t header = align > kHeader ? align : kHeader;
  // aligned_alloc wants a size that is a multiple of the alignment: for align 64 and size 100, 64
  // + 100 is rounded up to 192, and the caller's block starts at base + 64.
  void* base = align > kHeader
                   ? std::aligned_alloc(align, (header + size + align - 1) / align * align)
                   : std::malloc(header + size);
  if (base == nullptr) return nullptr;
  auto* user = static_cast<unsigned char*>(base) + header;
  // Only the requested size is counted, not the header or the rounding.
  reinterpret_cast<std::size_t*>(user)[-1] = size;
  reinterpret_cast<std::size_t*>(user)[-2] = header;
  counted(size);
  return user;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  auto* user = static_cast<unsigned char*>(p);
  const std::size_t size = reinterpret_cast<std::size_t*>(user)[-1];
  const std::size_t header = reinterpret_cast<std::size_t*>(user)[-2];
  in_use.fetch_sub(size, std::memory_order_relaxed);
  // The header's length varies with the alignment, so the stored one is needed to get back to the
  // address malloc or aligned_alloc gave.
  std::free(user - header);
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
  // A request for zero bytes is served and counted as one.
  void* p = allocate(size == 0 ? 1 : size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace pelcro::bench {

std::size_t heap_in_use() { return in_use.load(std::memory_order_relaxed); }
std::size_t heap_peak() { return peak.load(std::memory_order_relaxed); }
void reset_heap_peak() {
  // The peak restarts from what is still held, not from zero.
  peak.store(in_use.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace pelcro::bench

void* operator new(std::size_t size) { return allocate_or_throw(size, kHeader); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, kHeader); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_or_throw(size, static_cast<std::size_t>(align));
}
// The nothrow forms skip allocate_or_throw and give null on failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size == 0 ? 1 : size, kHeader);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size == 0 ? 1 : size, kHeader);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size passed in is ignored; the recorded one is subtracted.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
