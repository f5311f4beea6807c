#include "http/body_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "common/huge_pages.h"

namespace {

std::size_t page_bytes() {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Address space for `bytes`, none of it accessible yet unless `accessible` (for one smaller
// than a huge page); nullptr when refused. A reservation that can hold a huge page starts on
// a huge page's boundary, so that every whole 2 MiB of it can be backed by one.
char* reserve_space(std::size_t bytes, bool accessible) {
  if (bytes < HUGE_PAGE_BYTES) {
    const int access = accessible ? PROT_READ | PROT_WRITE : PROT_NONE;
    void* at = ::mmap(nullptr, bytes, access, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
  }
  if (bytes > std::numeric_limits<std::size_t>::max() - HUGE_PAGE_BYTES) return nullptr;
  const std::size_t padded = bytes + HUGE_PAGE_BYTES;
  void* at = ::mmap(nullptr, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
  if (aligned > start) ::munmap(at, aligned - start);
  const std::uintptr_t end = start + padded;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  // Advised while nothing is accessible: the advice holds for every part made accessible
  // later, and a huge page still needs its whole block committed.
  prefer_huge_pages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

std::size_t whole_pages(std::size_t bytes) {
  const std::size_t page = page_bytes();
  if (bytes > std::numeric_limits<std::size_t>::max() - page) {
    return std::numeric_limits<std::size_t>::max() / page * page;
  }
  return (bytes + page - 1) / page * page;
}

std::size_t whole_pages_within(std::size_t bytes) { return bytes / page_bytes() * page_bytes(); }

BodyBytes::BodyBytes(BodyBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      committed_(std::exchange(other.committed_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      on_heap_(std::exchange(other.on_heap_, false)) {}

BodyBytes& BodyBytes::operator=(BodyBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    committed_ = std::exchange(other.committed_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    on_heap_ = std::exchange(other.on_heap_, false);
  }
  return *this;
}

BodyBytes& BodyBytes::operator=(const BodyBytes& other) {
  if (this != &other) assign(other.view());
  return *this;
}

bool BodyBytes::assign(std::string_view text) {
  // Into a body of its own first: `text` may lie in this one.
  BodyBytes fresh;
  if (!text.empty()) {
    const std::size_t room = whole_pages(text.size() + BODY_PADDING_BYTES);
    if (!fresh.grow(room, room) || !fresh.append(text.data(), text.size())) {
      release();
      return false;
    }
  }
  *this = std::move(fresh);
  return true;
}

bool BodyBytes::grow(std::size_t reserve, std::size_t commit) {
  commit = whole_pages(commit);
  if (commit <= committed_) return true;
  if (data_ == nullptr) {
    reserve = whole_pages(reserve);
    if (commit > reserve) return false;
    // A small body committed whole at once (most of them) comes from the heap: memory
    // already in use there costs no fault, where a fresh mapping costs a fault and its
    // removal for every request.
    if (commit == reserve && reserve <= SMALL_BODY_BYTES) {
      data_ = static_cast<char*>(std::malloc(reserve));
      if (data_ == nullptr) return false;
      on_heap_ = true;
      committed_ = reserved_ = reserve;
      return true;
    }
    // A body committed whole at once: one call, not two.
    const bool whole = commit == reserve && reserve < HUGE_PAGE_BYTES;
    char* space = reserve_space(reserve, whole);
    if (space == nullptr) return false;
    data_ = space;
    reserved_ = reserve;
    if (whole) {
      committed_ = commit;
      return true;
    }
  } else if (commit > reserved_) {
    return false;
  }
  // Only the part not yet committed: the kernel joins it to the part before.
  if (::mprotect(data_ + committed_, commit - committed_, PROT_READ | PROT_WRITE) != 0) {
    if (committed_ == 0) release();
    return false;
  }
  committed_ = commit;
  return true;
}

bool BodyBytes::append(const char* bytes, std::size_t n) {
  if (n > committed_ - size_) return false;
  if (n > 0) std::memcpy(data_ + size_, bytes, n);
  size_ += n;
  return true;
}

void BodyBytes::release() {
  if (on_heap_) {
    std::free(data_);
  } else if (data_ != nullptr) {
    ::munmap(data_, reserved_);
  }
  data_ = nullptr;
  on_heap_ = false;
  size_ = committed_ = reserved_ = 0;
}
