#include "common/spare_buffers.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "common/huge_pages.h"

namespace {

struct Spare {
  std::unique_ptr<unsigned char[]> data;
  std::size_t capacity;
};

struct Spares {
  std::mutex mu;
  std::vector<Spare> kept;  // newest last
};

Spares& spares() {
  static Spares s;
  return s;
}

}  // namespace

SpareBuffer::SpareBuffer(std::size_t size) {
  if (size >= SPARE_BUFFER_MIN_BYTES) {
    Spares& s = spares();
    std::lock_guard<std::mutex> lock(s.mu);
    // The smallest that fits, so that a small request leaves a large buffer for a large one.
    auto best = s.kept.end();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it) {
      if (it->capacity >= size && (best == s.kept.end() || it->capacity < best->capacity)) best = it;
    }
    if (best != s.kept.end()) {
      data_ = std::move(best->data);
      capacity_ = best->capacity;
      s.kept.erase(best);
      return;
    }
  }
  data_ = std::make_unique_for_overwrite<unsigned char[]>(size);
  capacity_ = size;
  prefer_huge_pages(data_.get(), size);
}

SpareBuffer::~SpareBuffer() {
  if (!data_ || capacity_ < SPARE_BUFFER_MIN_BYTES || capacity_ > SPARE_BUFFER_MAX_BYTES) return;
  std::unique_ptr<unsigned char[]> oldest;  // freed after the lock
  Spares& s = spares();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.kept.size() == SPARE_BUFFERS_KEPT) {
    oldest = std::move(s.kept.front().data);
    s.kept.erase(s.kept.begin());
  }
  s.kept.push_back({std::move(data_), capacity_});
}

void drop_spare_buffers() {
  std::vector<Spare> gone;
  Spares& s = spares();
  std::lock_guard<std::mutex> lock(s.mu);
  gone.swap(s.kept);
}

std::size_t spare_buffer_count() {
  Spares& s = spares();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.kept.size();
}

std::size_t spare_buffer_bytes() {
  Spares& s = spares();
  std::lock_guard<std::mutex> lock(s.mu);
  std::size_t n = 0;
  for (const Spare& spare : s.kept) n += spare.capacity;
  return n;
}
