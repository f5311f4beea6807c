#include "images/png_filter.h"

#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Filter : unsigned char { kNone, kSub, kUp, kAverage, kPaeth };

inline unsigned char predict(unsigned filter, int a, int b, int c) {
  switch (filter) {
    case kSub: return static_cast<unsigned char>(a);
    case kUp: return static_cast<unsigned char>(b);
    case kAverage: return static_cast<unsigned char>((a + b) >> 1);
    case kPaeth: {
      const int pa = b > c ? b - c : c - b;
      const int pb = a > c ? a - c : c - a;
      const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;
      return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default: return 0;
  }
}

// |v| of a filtered byte taken as signed: the usual estimate of how well a row compresses is
// the sum of these.
inline std::uint32_t magnitude(unsigned char v) {
  const int s = static_cast<signed char>(v);
  return static_cast<std::uint32_t>(s < 0 ? -s : s);
}

#if defined(__SSE2__)

// The four predictions of 16 bytes at once; `x` the bytes, `a` left, `b` up, `c` up-left.
struct Residuals {
  __m128i sub, up, avg, paeth;
};

inline Residuals residuals(__m128i x, __m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  // floor((a + b) / 2): the rounded-up average less the bit that rounded it.
  const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
  auto paeth_half = [&](__m128i a16, __m128i b16, __m128i c16) {
    const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(ac, bc));
    const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c16), _mm_andnot_si128(not_b, b16));
    const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a16));
  };
  const __m128i lo = paeth_half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi = paeth_half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return {_mm_sub_epi8(x, a), _mm_sub_epi8(x, b), _mm_sub_epi8(x, avg), _mm_sub_epi8(x, _mm_packus_epi16(lo, hi))};
}

// Sums of |signed byte| in two 64-bit lanes.
inline __m128i magnitudes(__m128i v) {
  const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
  return _mm_sad_epu8(m, _mm_setzero_si128());
}

inline __m128i load16(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline std::uint64_t lanes_sum(__m128i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

#endif

// Writes the filter byte and the filtered row to `out`, choosing the filter of smallest cost
// (the first of equal ones). `cur` and `prev` are preceded by `bpp` zero bytes, so the loops
// need no edge cases.
void filter_row(const unsigned char* cur, const unsigned char* prev, std::size_t n, std::size_t bpp,
                unsigned char* out) {
  // The pixels to the left, `bpp` bytes back: indexed from their own start, so that no
  // index wraps below zero.
  const unsigned char* cur_left = cur - bpp;
  const unsigned char* prev_left = prev - bpp;
  std::uint64_t cost[5] = {};
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i sums[5] = {};
  for (; i + 16 <= n; i += 16) {
    const __m128i x = load16(cur + i);
    const Residuals r = residuals(x, load16(cur_left + i), load16(prev + i), load16(prev_left + i));
    sums[kNone] = _mm_add_epi64(sums[kNone], magnitudes(x));
    sums[kSub] = _mm_add_epi64(sums[kSub], magnitudes(r.sub));
    sums[kUp] = _mm_add_epi64(sums[kUp], magnitudes(r.up));
    sums[kAverage] = _mm_add_epi64(sums[kAverage], magnitudes(r.avg));
    sums[kPaeth] = _mm_add_epi64(sums[kPaeth], magnitudes(r.paeth));
  }
  for (int f = 0; f < 5; ++f) cost[f] = lanes_sum(sums[f]);
#endif
  const std::size_t tail = i;
  for (; i < n; ++i) {
    cost[kNone] += magnitude(cur[i]);
    for (unsigned f = kSub; f <= kPaeth; ++f)
      cost[f] += magnitude(static_cast<unsigned char>(cur[i] - predict(f, cur_left[i], prev[i], prev_left[i])));
  }
  unsigned best = kNone;
  for (unsigned f = kSub; f <= kPaeth; ++f)
    if (cost[f] < cost[best]) best = f;

  out[0] = static_cast<unsigned char>(best);
  unsigned char* dst = out + 1;
  if (best == kNone) {
    std::memcpy(dst, cur, n);
    return;
  }
  i = 0;
#if defined(__SSE2__)
  for (; i < tail; i += 16) {
    const Residuals r = residuals(load16(cur + i), load16(cur_left + i), load16(prev + i), load16(prev_left + i));
    const __m128i pick = best == kSub ? r.sub : best == kUp ? r.up : best == kAverage ? r.avg : r.paeth;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), pick);
  }
#endif
  for (; i < n; ++i)
    dst[i] = static_cast<unsigned char>(cur[i] - predict(best, cur_left[i], prev[i], prev_left[i]));
}

}  // namespace

void filter_rows(const PixelView& px, std::uint32_t y0, std::uint32_t y1, unsigned char* out) {
  const std::size_t bpp = std::size_t{px.channels} * (px.depth / 8);
  const std::size_t n = std::size_t{px.w} * bpp;
  // This row and the previous one, each behind bpp zero bytes.
  std::vector<unsigned char> scratch(2 * (bpp + n), 0);
  unsigned char* row = scratch.data() + bpp;
  unsigned char* prev = row + n + bpp;
  auto load = [&](std::uint32_t y, unsigned char* dst) {
    const unsigned char* src = px.data + std::size_t{y} * n;
    if (px.depth == 16) {
      for (std::size_t i = 0; i < n; i += 2) dst[i] = src[i + 1], dst[i + 1] = src[i];  // PNG is big-endian
    } else {
      std::memcpy(dst, src, n);
    }
  };
  if (y0 > 0) load(y0 - 1, prev);
  for (std::uint32_t y = y0; y < y1; ++y) {
    load(y, row);
    filter_row(row, prev, n, bpp, out + std::size_t{y - y0} * (n + 1));
    std::swap(row, prev);
  }
}
