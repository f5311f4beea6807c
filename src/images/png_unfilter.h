#pragma once
#include <cstddef>
#include <cstdint>

/// Bytes a buffer given to unfilter_in_place must hold past its rows: the pixel loops read and
/// write whole words at the end of a row.
inline constexpr std::size_t kUnfilterSlack = 16;

/// Reverses the PNG row filters of `h` rows laid out as inflated image data (one filter byte,
/// then `row_bytes` filtered bytes, per row) and packs the rows to the start of `buf`, so that
/// row y ends up at `buf + y * row_bytes`. `bpp` is the filter distance, the bytes of one whole
/// pixel (at least 1). `buf` holds (row_bytes + 1) * h + kUnfilterSlack bytes. False when a row
/// names an unknown filter; the buffer is then partly unfiltered.
bool unfilter_in_place(unsigned char* buf, std::uint32_t h, std::size_t row_bytes, std::size_t bpp);

/// The same for rows [y0, y1) alone, the rows above them already unfiltered: a caller that
/// receives the data piece by piece unfilters each row once its bytes (and the `kUnfilterSlack`
/// after them, unless it is the last row) have arrived. Writes stay below buf + y1 * row_bytes + 1.
bool unfilter_rows(unsigned char* buf, std::uint32_t y0, std::uint32_t y1, std::size_t row_bytes, std::size_t bpp);
