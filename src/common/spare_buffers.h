#pragma once
// Large buffers kept between shots. The pixels of a photo take tens of megabytes, and a
// fresh buffer is zeroed by the kernel page by page as it is first written, on the thread
// that inflates: a few milliseconds of every shot. So the last few such buffers are kept
// for the next shot, and given back with the rest of the free memory once shots are quiet
// (return_free_memory).

#include <cstddef>
#include <memory>

/// The most buffers kept at once.
inline constexpr std::size_t SPARE_BUFFERS_KEPT = 2;
/// Smaller buffers are not worth keeping: the allocator serves them from its arenas.
inline constexpr std::size_t SPARE_BUFFER_MIN_BYTES = std::size_t{1} << 20;
/// Larger ones are rare enough to free at once.
inline constexpr std::size_t SPARE_BUFFER_MAX_BYTES = std::size_t{128} << 20;

/// A buffer of at least `size` bytes, its contents undefined: a kept one when one is large
/// enough, else a fresh one advised for huge pages. Goes back to the spares when dropped.
class SpareBuffer {
 public:
  explicit SpareBuffer(std::size_t size);
  SpareBuffer(SpareBuffer&&) noexcept = default;
  SpareBuffer& operator=(SpareBuffer&&) noexcept = default;
  ~SpareBuffer();

  unsigned char* get() const { return data_.get(); }
  /// What it holds, at least what was asked.
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t capacity_ = 0;
};

/// Frees every kept buffer.
void drop_spare_buffers();

/// How many buffers are kept now, and their bytes.
std::size_t spare_buffer_count();
std::size_t spare_buffer_bytes();
