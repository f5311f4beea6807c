#include "images/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>
#include <algorithm>

#include "common/huge_pages.h"

static_assert(std::endian::native == std::endian::little, "quads are stored as little-endian words");

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;
constexpr std::uint32_t kBad = 0x80000000u;  // set in a shifted value when the symbol is invalid

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kValues = make_values();

// One table per position in a quad: the symbol's 6 bits already shifted into place in a 24-bit
// group, or kBad. A quad then decodes with four loads and three ORs and is checked once.
constexpr std::array<std::uint32_t, 256> make_shifted(int shift) {
  std::array<std::uint32_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = kValues[b] == kInvalid ? kBad : static_cast<std::uint32_t>(kValues[b]) << shift;
  return t;
}
constexpr auto kQ0 = make_shifted(18);
constexpr auto kQ1 = make_shifted(12);
constexpr auto kQ2 = make_shifted(6);
constexpr auto kQ3 = make_shifted(0);

inline std::uint32_t quad(const unsigned char* p) {
  return kQ0[p[0]] | kQ1[p[1]] | kQ2[p[2]] | kQ3[p[3]];
}

std::string invalid_symbol(std::size_t offset, unsigned char b) {
  return "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(offset) + ".";
}

// The first invalid symbol in [from, to); every caller knows there is one.
std::string first_invalid(const unsigned char* in, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (kValues[in[i]] == kInvalid) return invalid_symbol(i, in[i]);
  return invalid_symbol(from, in[from]);
}

// The last one to four symbols, where padding may appear.
Result<std::string> decode_tail(const unsigned char* in, std::size_t start, std::size_t len,
                                std::string& out) {
  std::uint32_t morsels[4] = {0, 0, 0, 0};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  unsigned char last = 0;
  for (std::size_t i = 0; start + i < len; ++i) {
    const unsigned char b = in[start + i];
    if (b == '=') {
      if (i < 2) return Result<std::string>::failure(invalid_symbol(start + i, b));
      if (padding == 0) first_pad = i;
      ++padding;
      continue;
    }
    if (padding > 0) return Result<std::string>::failure(invalid_symbol(start + first_pad, '='));
    if (kValues[b] == kInvalid) return Result<std::string>::failure(invalid_symbol(start + i, b));
    last = b;
    morsels[count++] = kValues[b];
  }
  if (len > 0 && count < 2)
    return Result<std::string>::failure("Invalid input length: " + std::to_string(start + count));
  if ((padding + count) % 4 != 0) return Result<std::string>::failure("Invalid padding");
  const std::size_t bytes = count * 6 / 8;
  const std::uint32_t bits = morsels[0] << 26 | morsels[1] << 20 | morsels[2] << 14 | morsels[3] << 8;
  if ((bits & (~0u >> (bytes * 8))) != 0)
    return Result<std::string>::failure("Invalid last symbol " + std::to_string(last) + ", offset " +
                                        std::to_string(start + count - 1) + ".");
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(bits >> (24 - 8 * i)));
  return std::move(out);
}

// Decodes the whole quads of in[0, n) to o (3 bytes per quad). Each quad is stored as a word,
// one byte past its own three, except the last, so that pieces decoded side by side never
// write into each other. False at the first group that holds an invalid symbol.
bool decode_quads(const unsigned char* in, std::size_t n, unsigned char* o) {
  if (n == 0) return true;
  const std::size_t last = n - 4;
  std::size_t i = 0;
  for (; i + 16 <= last; i += 16, o += 12) {
    const std::uint32_t a = quad(in + i), b = quad(in + i + 4), c = quad(in + i + 8),
                        d = quad(in + i + 12);
    if ((a | b | c | d) & kBad) return false;
    const std::uint32_t wa = __builtin_bswap32(a << 8), wb = __builtin_bswap32(b << 8),
                        wc = __builtin_bswap32(c << 8), wd = __builtin_bswap32(d << 8);
    std::memcpy(o, &wa, 4);
    std::memcpy(o + 3, &wb, 4);
    std::memcpy(o + 6, &wc, 4);
    std::memcpy(o + 9, &wd, 4);
  }
  for (; i < last; i += 4, o += 3) {
    const std::uint32_t a = quad(in + i);
    if (a & kBad) return false;
    const std::uint32_t w = __builtin_bswap32(a << 8);
    std::memcpy(o, &w, 4);
  }
  const std::uint32_t a = quad(in + last);
  if (a & kBad) return false;
  const std::uint32_t w = __builtin_bswap32(a << 8);
  std::memcpy(o, &w, 3);
  return true;
}

constexpr std::size_t kSplitBytes = 4u << 20;  // smaller texts decode on one thread
constexpr std::size_t kPieces = 4;

// decode_quads on a few threads for a large text (`n` a multiple of 4).
bool decode_quads_split(const unsigned char* in, std::size_t n, unsigned char* o) {
  if (n < kSplitBytes) return decode_quads(in, n, o);
  const std::size_t step = (n / 4 + kPieces - 1) / kPieces * 4;
  bool ok[kPieces] = {};
  std::vector<std::thread> helpers;
  helpers.reserve(kPieces);
  std::size_t from = step;
  try {
    for (std::size_t p = 1; p < kPieces && from < n; ++p, from += step) {
      helpers.emplace_back([&ok, p, in, o, from, size = std::min(step, n - from)] {
        ok[p] = decode_quads(in + from, size, o + from / 4 * 3);
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the rest is decoded here.
  }
  bool all = decode_quads(in, std::min(step, n), o);
  if (from < n) all = decode_quads(in + from, n - from, o + from / 4 * 3) && all;
  for (std::size_t p = 0; p < helpers.size(); ++p) {
    helpers[p].join();
    all = all && ok[p + 1];
  }
  return all;
}

}  // namespace

namespace {

// Two symbols per entry, for 12 bits of input: the first symbol in the low byte.
constexpr std::array<std::uint16_t, 4096> make_pairs() {
  std::array<std::uint16_t, 4096> t{};
  for (int v = 0; v < 4096; ++v)
    t[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                      static_cast<unsigned char>(kAlphabet[v & 63]) << 8);
  return t;
}
constexpr auto kPairs = make_pairs();

}  // namespace

void base64_encode_into(std::string_view bytes, char* o) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Six bytes to eight symbols per step: one 8-byte load (two bytes read ahead, unused),
  // four pair lookups, one 8-byte store.
  for (; i + 8 <= n; i += 6, o += 8) {
    std::uint64_t v;
    std::memcpy(&v, in + i, 8);
    v = __builtin_bswap64(v);
    const std::uint64_t w = std::uint64_t{kPairs[(v >> 52) & 0xfff]} | std::uint64_t{kPairs[(v >> 40) & 0xfff]} << 16 |
                            std::uint64_t{kPairs[(v >> 28) & 0xfff]} << 32 |
                            std::uint64_t{kPairs[(v >> 16) & 0xfff]} << 48;
    std::memcpy(o, &w, 8);
  }
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  base64_encode_into(bytes, out.data());
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  // A lone trailing symbol that is no symbol at all (a stray newline) is named before the length.
  if (rem == 1 && in[len - 1] != '=' && kValues[in[len - 1]] == kInvalid)
    return Result<std::string>::failure(invalid_symbol(len - 1, in[len - 1]));

  // Every complete quad but the last (which may hold padding) goes through the fast loop.
  const std::size_t body = rem == 0 ? (len >= 4 ? len - 4 : 0) : len - rem;
  std::string out;
  reserve_huge(out, body / 4 * 3 + 3);  // +3: the tail
  out.resize(body / 4 * 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!decode_quads_split(in, body, o)) {
    // Somewhere a symbol is invalid: the serial pass finds the first one.
    for (std::size_t i = 0; i < body; i += 4) {
      if (quad(in + i) & kBad) return Result<std::string>::failure(first_invalid(in, i, i + 4));
    }
  }
  return decode_tail(in, body, len, out);
}
