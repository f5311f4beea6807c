#include "images/png_unfilter.h"

#include <cstring>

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
        const __m128i d = _mm_unpacklo_epi8(load_pixel<B>(in + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(ac, bc));
        // a when pa <= pb and pa <= pc, else b when pb <= pc, else c.
        const __m128i b_or_c = select(_mm_cmpgt_epi16(pb, pc), c, b);
        const __m128i pred = select(_mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), b_or_c, a);
        a = _mm_and_si128(_mm_add_epi16(d, pred), low);
        store_pixel<B>(cur + i, _mm_packus_epi16(a, a));
        c = b;
      }
      break;
    }
  }
}

using RowFn = void (*)(unsigned, const unsigned char*, unsigned char*, const unsigned char*, std::size_t);

RowFn pixel_row_fn(std::size_t bpp) {
  switch (bpp) {
    case 3: return unfilter_row_pixels<3>;
    case 4: return unfilter_row_pixels<4>;
    case 6: return unfilter_row_pixels<6>;
    case 8: return unfilter_row_pixels<8>;
    default: return nullptr;
  }
}

#else

using RowFn = void (*)(unsigned, const unsigned char*, unsigned char*, const unsigned char*, std::size_t);
RowFn pixel_row_fn(std::size_t) { return nullptr; }

#endif

}  // namespace

bool unfilter_in_place(unsigned char* buf, std::uint32_t h, std::size_t n, std::size_t bpp) {
  const RowFn pixels = n % bpp == 0 ? pixel_row_fn(bpp) : nullptr;
  for (std::uint32_t y = 0; y < h; ++y) {
    const unsigned char* in = buf + std::size_t{y} * (n + 1);
    unsigned char* cur = buf + std::size_t{y} * n;
    const unsigned filter = in[0];  // read before the row's output can cover it
    if (filter > kPaeth) return false;
    if (y == 0)
      unfilter_first_row(filter, in + 1, cur, n, bpp);
    else if (pixels)
      pixels(filter, in + 1, cur, cur - n, n);
    else
      unfilter_row_bytes(filter, in + 1, cur, cur - n, n, bpp);
  }
  return true;
}
