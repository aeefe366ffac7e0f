// An allocator for the few large buffers a record's evaluation keeps all run long: room of
// 2 MB or more is taken in whole transparent huge pages, faulted in 2 MB at a time rather
// than 4 kB, smaller room as std::allocator gives it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "unfilled.h"

namespace evaluate {

template <class T>
struct HugePages {
  using value_type = T;
  static constexpr std::size_t page = std::size_t{2} << 20;

  HugePages() = default;
  template <class U>
  explicit HugePages(const HugePages<U>& /*other*/) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < page) return std::allocator<T>{}.allocate(n);
    const std::size_t size = rounded(bytes);
    // Mapped a page more than asked, so an aligned start lies inside; the rest unmapped.
    void* mapped =
        mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    char* const base = static_cast<char*>(mapped);
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(base) % page) % page;
    char* const start = base + skip;
    if (skip > 0) munmap(base, skip);
    munmap(start + size, page - skip);
    // Advice only: without huge pages the buffer works all the same.
    madvise(start, size, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(start);
  }

  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < page) {
      std::allocator<T>{}.deallocate(p, n);
      return;
    }
    munmap(p, rounded(bytes));
  }

  friend bool operator==(const HugePages& /*a*/, const HugePages& /*b*/) { return true; }

 private:
  static std::size_t rounded(std::size_t bytes) { return (bytes + page - 1) / page * page; }
};

/// The same room, its elements left unfilled as they grow (unfilled.h).
template <class T>
using HugePagesUnfilled = Unfilled<HugePages<T>>;

}  // namespace evaluate
