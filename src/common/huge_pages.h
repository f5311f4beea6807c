#pragma once
// Large buffers backed by huge pages. A buffer of tens of megabytes (a request body, a
// decoded image, its pixels) is fresh memory on every shot, and the kernel faults it in
// 4 KiB at a time: thousands of faults, as much time as the decode itself. Advised
// before it is first written, the same buffer takes a few dozen 2 MiB faults. The machine's
// transparent huge pages must be "madvise" or "always"; with "never" nothing changes.

#include <cstddef>
#include <string>

/// Size of a huge page on x86-64 and arm64 with 4 KiB pages.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

/// Asks for huge pages for the whole huge pages inside [data, data + size), when it holds at
/// least one. Call before the buffer is written; a refusal changes nothing.
void prefer_huge_pages(void* data, std::size_t size);

/// Makes `text` hold at least `capacity` bytes in a buffer advised as above, keeping its
/// contents.
void reserve_huge(std::string& text, std::size_t capacity);
