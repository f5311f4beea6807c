#include "common/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void prefer_huge_pages(void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  const std::uintptr_t end = (start + size) & ~(HUGE_PAGE_BYTES - 1);
  if (end <= first) return;
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void reserve_huge(std::string& text, std::size_t capacity) {
  if (text.capacity() >= capacity) return;
  std::string grown;
  grown.reserve(capacity);
  prefer_huge_pages(grown.data(), grown.capacity());
  grown.append(text);
  text.swap(grown);
}
