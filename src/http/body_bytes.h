#pragma once
// The bytes of a request body, kept where they arrive. Address space for the whole body is
// reserved at once (no memory, no commit charge), and only a prefix of it is made readable
// and writable ("committed") as bytes arrive: the body never moves, so it is never copied
// as it grows. The kernel backs a huge page only with a 2 MiB block that lies wholly in one
// mapping, so memory is touched only inside the committed prefix, whatever the machine's
// huge page mode: a body occupies no more than what it has committed.

#include <cstddef>
#include <string_view>

/// Spare bytes kept after a request body for the JSON reader (at least its padding).
inline constexpr std::size_t BODY_PADDING_BYTES = 64;
/// Most bytes of a body committed whole at once that are taken from the heap, not mapped.
inline constexpr std::size_t SMALL_BODY_BYTES = 64 * 1024;
/// Most bytes a page of the system may have (64 KiB on some arm64 kernels): a commit is
/// rounded up to whole pages, at most this less one byte more than asked.
inline constexpr std::size_t MOST_PAGE_BYTES = 64 * 1024;

/// Text followed by room that may be read: what the JSON reader reads in place.
struct PaddedText {
  std::string_view text;
  /// Bytes from text.data() on that may be read; at least text.size().
  std::size_t readable = 0;
};

class BodyBytes {
 public:
  BodyBytes() = default;
  BodyBytes(BodyBytes&& other) noexcept;
  BodyBytes& operator=(BodyBytes&& other) noexcept;
  BodyBytes(const BodyBytes& other) { assign(other.view()); }
  BodyBytes& operator=(const BodyBytes& other);
  ~BodyBytes() { release(); }

  /// Replaces the contents with `text`, committed with BODY_PADDING_BYTES of room after it.
  /// False, leaving the body empty, when the system has no room for it.
  bool assign(std::string_view text);
  BodyBytes& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_ != nullptr ? data_ : "", size_}; }
  PaddedText padded() const { return {view(), committed_}; }
  /// Bytes from data() on that may be read and written: the body and the room after it.
  std::size_t committed() const { return committed_; }
  /// Bytes of address space kept for the body: it can be committed up to this, never past.
  std::size_t reserved() const { return reserved_; }

  /// Commits the first `commit` bytes (in whole pages), keeping the contents where they are,
  /// in a reservation of `reserve` bytes made now when there is none yet (on the heap, when
  /// it is small and committed whole at once). False, changing nothing, when that is past the
  /// reservation or the system refuses.
  bool grow(std::size_t reserve, std::size_t commit);
  /// Appends `n` bytes; false, appending nothing, when the committed room cannot hold them.
  bool append(const char* bytes, std::size_t n);
  /// Gives back the memory and the address space: empty, with nothing reserved.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t committed_ = 0;
  std::size_t reserved_ = 0;
  bool on_heap_ = false;
};

/// `bytes` rounded up to whole pages of the system.
std::size_t whole_pages(std::size_t bytes);
/// `bytes` rounded down to whole pages of the system.
std::size_t whole_pages_within(std::size_t bytes);
