#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

/// Inflates `deflate`, a raw deflate stream of `h` rows of filtered image data (a filter byte
/// and `row_bytes` bytes each) given in consecutive pieces, into `buf` and unfilters the rows
/// in place as they arrive, leaving them packed at the start as unfilter_in_place does. `buf`
/// holds (row_bytes + 1) * h + kUnfilterSlack bytes. Large images inflate on a second thread
/// while this one unfilters. `rows_done`, when given, hears the count of rows unfiltered so far
/// after each step. False when the stream is damaged, holds more or fewer bytes than the rows,
/// or a row names an unknown filter.
bool inflate_rows(std::span<const std::string_view> deflate, unsigned char* buf, std::uint32_t h,
                  std::size_t row_bytes, std::size_t bpp,
                  const std::function<void(std::uint32_t)>& rows_done = nullptr);
