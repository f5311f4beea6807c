#pragma once
#include <cstdint>

#include "images/png_codec.h"

/// Filters rows [y0, y1) of `px` for PNG: for each row, the filter byte of the filter with
/// the smallest sum of absolute differences, then the filtered row (16-bit samples written
/// big-endian), to `out`, (row bytes + 1) per row.
void filter_rows(const PixelView& px, std::uint32_t y0, std::uint32_t y1, unsigned char* out);
