#pragma once
// The resampler's ends, row by row: its source, pixels already in memory or rows still being
// decoded, so that the resample runs on the top of an image while its bottom still inflates;
// and its output, written to memory in order, so that the encoder starts on the top rows.

#include "images/png_codec.h"
#include "images/row_gate.h"
#include "images/vips_library.h"

/// Pixels for the resampler and, while they are being decoded, the gate their rows pass.
struct RowSource {
  PixelView px;
  const RowGate* gate = nullptr;
};

/// A vips image of `src`'s pixels; `src` and its pixels outlive the image. With a gate, each
/// region waits for its rows to be published, and a failed gate fails the pipeline that reads
/// it. Nothing when vips refuses (the reason is in its error buffer). Call under the programs
/// lock.
VipsImage* source_image(const VipsApi& vips, const RowSource& src);

/// Computes `image` into `out` (its rows packed, `row_bytes` each), top to bottom, publishing
/// the rows to `done` as they are written; fails `done` when vips fails (false, the reason in
/// its error buffer).
bool write_rows(const VipsApi& vips, VipsImage* image, unsigned char* out, std::size_t row_bytes, RowGate& done);
