#include "images/png_unfilter.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Rows are unfiltered in place: row y is read from buf + y * (n + 1) + 1 and written to
// buf + y * n, y + 1 bytes earlier. Every loop below reads a byte (or a pixel, or 16 bytes)
// before it writes the same span of the output, and each write lands only on filtered bytes
// already read, so the shift never overtakes its input.

namespace {

enum Filter : unsigned char { kNone, kSub, kUp, kAverage, kPaeth };

inline unsigned char paeth(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b;
  return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The first row: the row above counts as zeros.
void unfilter_first_row(unsigned filter, const unsigned char* in, unsigned char* cur, std::size_t n,
                        std::size_t bpp) {
  if (filter == kNone || filter == kUp) {
    std::memmove(cur, in, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    cur[i] = static_cast<unsigned char>(in[i] + (filter == kAverage ? a >> 1 : a));  // Paeth picks a
  }
}

// Any filter distance, one byte at a time; `prev` is the row above, already unfiltered.
void unfilter_row_bytes(unsigned filter, const unsigned char* in, unsigned char* cur, const unsigned char* prev,
                        std::size_t n, std::size_t bpp) {
  switch (filter) {
    case kNone:
      std::memmove(cur, in, n);
      break;
    case kSub:
      for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<unsigned char>(in[i] + (i >= bpp ? cur[i - bpp] : 0));
      break;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) cur[i] = static_cast<unsigned char>(in[i] + prev[i]);
      break;
    case kAverage:
      for (std::size_t i = 0; i < n; ++i)
        cur[i] = static_cast<unsigned char>(in[i] + (((i >= bpp ? cur[i - bpp] : 0) + prev[i]) >> 1));
      break;
    default:
      for (std::size_t i = 0; i < n; ++i)
        cur[i] = static_cast<unsigned char>(
            in[i] + (i >= bpp ? paeth(cur[i - bpp], prev[i], prev[i - bpp]) : paeth(0, prev[i], 0)));
      break;
  }
}

#if defined(__SSE2__)

// One pixel of B bytes, widened to 16-bit lanes by the callers. Loads read up to a word past
// the pixel (the slack covers the last one); stores write exactly the pixel, or for 3-byte
// pixels one byte more, onto the next pixel's place, which is written right after.
template <std::size_t B>
inline __m128i load_pixel(const unsigned char* p) {
  if constexpr (B <= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <std::size_t B>
inline void store_pixel(unsigned char* p, __m128i bytes) {
  if constexpr (B <= 4) {
    const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(p, &v, 4);
  } else {
    const auto v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
    std::memcpy(p, &v, B);
  }
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// One Paeth step in 16-bit lanes: the pixel from its filtered bytes `d` and its neighbours
// left `a`, above `b` and above-left `c`.
inline __m128i paeth_step(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(ac, bc));
  // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
  const __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), c, b);
  const __m128i pred = select(_mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), b_or_c, a);
  return _mm_and_si128(_mm_add_epi16(d, pred), _mm_set1_epi16(0xff));
}

// Pixels of 3, 4, 6 or 8 bytes: the byte lanes of one pixel are unfiltered together, so the
// chain from one pixel to the next is a few vector operations long.
template <std::size_t B>
void unfilter_row_pixels(unsigned filter, const unsigned char* in, unsigned char* cur, const unsigned char* prev,
                         std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xff);
  switch (filter) {
    case kNone:
      std::memmove(cur, in, n);
      break;
    case kSub: {
      __m128i a = zero;
      for (std::size_t i = 0; i < n; i += B) {
        a = _mm_add_epi8(load_pixel<B>(in + i), a);
        store_pixel<B>(cur + i, a);
      }
      break;
    }
    case kUp: {
      std::size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), _mm_add_epi8(d, b));
      }
      for (; i < n; ++i) cur[i] = static_cast<unsigned char>(in[i] + prev[i]);
      break;
    }
    case kAverage: {
      __m128i a = zero;
      for (std::size_t i = 0; i < n; i += B) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<B>(prev + i), zero);
        const __m128i d = _mm_unpacklo_epi8(load_pixel<B>(in + i), zero);
        a = _mm_and_si128(_mm_add_epi16(d, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
        store_pixel<B>(cur + i, _mm_packus_epi16(a, a));
      }
      break;
    }
    default: {
      __m128i a = zero, c = zero;
      for (std::size_t i = 0; i < n; i += B) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<B>(prev + i), zero);
        a = paeth_step(a, b, c, _mm_unpacklo_epi8(load_pixel<B>(in + i), zero));
        store_pixel<B>(cur + i, _mm_packus_epi16(a, a));
        c = b;
      }
      break;
    }
  }
}

// Two Paeth rows at once, the second one pixel behind the first, whose result it takes as its
// row above: two independent chains, so the processor overlaps them. `in0` is a copy of the
// first row's filtered bytes (the second row's output lands on them in place) with a word of
// room after it.
template <std::size_t B>
void unfilter_paeth_pair(const unsigned char* in0, unsigned char* cur0, const unsigned char* prev0,
                         const unsigned char* in1, unsigned char* cur1, std::size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a0 = zero, c0 = zero, a1 = zero, c1 = zero;
  auto first_row = [&](std::size_t i) {
    const __m128i b0 = _mm_unpacklo_epi8(load_pixel<B>(prev0 + i), zero);
    a0 = paeth_step(a0, b0, c0, _mm_unpacklo_epi8(load_pixel<B>(in0 + i), zero));
    c0 = b0;
  };
  auto second_row = [&](std::size_t j, __m128i above) {
    a1 = paeth_step(a1, above, c1, _mm_unpacklo_epi8(load_pixel<B>(in1 + j), zero));
    store_pixel<B>(cur1 + j, _mm_packus_epi16(a1, a1));
    c1 = above;
  };
  first_row(0);
  store_pixel<B>(cur0, _mm_packus_epi16(a0, a0));
  for (std::size_t i = B; i < n; i += B) {
    const __m128i above = a0;  // the first row's pixel i - B
    first_row(i);
    if (i + B < n) {
      store_pixel<B>(cur0 + i, _mm_packus_epi16(a0, a0));
    } else {  // exactly: one byte more would land on the second row's first pixel
      const auto v = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(a0, a0)));
      std::memcpy(cur0 + i, &v, B);
    }
    second_row(i - B, above);
  }
  second_row(n - B, a0);
}

using RowFn = void (*)(unsigned, const unsigned char*, unsigned char*, const unsigned char*, std::size_t);
using PairFn = void (*)(const unsigned char*, unsigned char*, const unsigned char*, const unsigned char*,
                        unsigned char*, std::size_t);
struct PixelFns {
  RowFn row = nullptr;
  PairFn paeth_pair = nullptr;
};

template <std::size_t B>
constexpr PixelFns pixel_fns_of = {unfilter_row_pixels<B>, unfilter_paeth_pair<B>};

PixelFns pixel_fns(std::size_t bpp) {
  switch (bpp) {
    case 3: return pixel_fns_of<3>;
    case 4: return pixel_fns_of<4>;
    case 6: return pixel_fns_of<6>;
    case 8: return pixel_fns_of<8>;
    default: return {};
  }
}

#else

using RowFn = void (*)(unsigned, const unsigned char*, unsigned char*, const unsigned char*, std::size_t);
using PairFn = void (*)(const unsigned char*, unsigned char*, const unsigned char*, const unsigned char*,
                        unsigned char*, std::size_t);
struct PixelFns {
  RowFn row = nullptr;
  PairFn paeth_pair = nullptr;
};
PixelFns pixel_fns(std::size_t) { return {}; }

#endif

}  // namespace

bool unfilter_in_place(unsigned char* buf, std::uint32_t h, std::size_t n, std::size_t bpp) {
  return unfilter_rows(buf, 0, h, n, bpp);
}

bool unfilter_rows(unsigned char* buf, std::uint32_t y0, std::uint32_t y1, std::size_t n, std::size_t bpp) {
  const PixelFns pixels = n % bpp == 0 ? pixel_fns(bpp) : PixelFns{};
  std::vector<unsigned char> copy;  // the first row of a Paeth pair
  for (std::uint32_t y = y0; y < y1; ++y) {
    const unsigned char* in = buf + std::size_t{y} * (n + 1);
    unsigned char* cur = buf + std::size_t{y} * n;
    const unsigned filter = in[0];  // read before the row's output can cover it
    if (filter > kPaeth) return false;
    if (y == 0) {
      unfilter_first_row(filter, in + 1, cur, n, bpp);
    } else if (!pixels.row) {
      unfilter_row_bytes(filter, in + 1, cur, cur - n, n, bpp);
    } else if (filter == kPaeth && y + 1 < y1 && in[n + 1] == kPaeth) {
      if (copy.empty()) copy.resize(n + kUnfilterSlack);
      std::memcpy(copy.data(), in + 1, n);
      pixels.paeth_pair(copy.data(), cur, cur - n, in + n + 2, cur + n, n);
      ++y;
    } else {
      pixels.row(filter, in + 1, cur, cur - n, n);
    }
  }
  return true;
}
