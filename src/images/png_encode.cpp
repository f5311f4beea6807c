#include "images/png_codec.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/thread_name.h"
#include "images/png_filter.h"
#include "images/row_gate.h"

// The image is cut into bands of rows. Each band is filtered and deflated on its own thread
// into a run of deflate blocks that ends on a byte boundary (a full flush), so the runs join
// into one stream; the last run ends the stream. The joined stream is one zlib stream: the
// header before the first run, the Adler-32 of all filtered bytes (combined from the bands')
// after the last. Each run is written as its own IDAT chunk.

namespace {

constexpr std::size_t kBandBytes = 512u << 10;  // less is not worth a thread
constexpr std::size_t kMaxBands = 4;
constexpr std::size_t kMaxChunk = 1u << 30;  // below the format's 2^31 - 1
constexpr std::size_t kMaxBandBytes = 1u << 30;  // within ISA-L's 32-bit counts, with room to grow

// One band's work and outcome.
struct Band {
  std::uint32_t y0 = 0, y1 = 0;
  bool last = false;
  std::unique_ptr<unsigned char[]> deflated;
  std::size_t deflated_bytes = 0;
  std::uint32_t adler = 1;
  std::size_t filtered_bytes = 0;
  bool ok = false;
};

void encode_band(const PixelView& px, Band& band, const RowGate* ready) {
  if (ready && !ready->wait_for(band.y1)) return;
  const std::size_t n = std::size_t{px.w} * px.channels * (px.depth / 8);
  const std::size_t rows = band.y1 - band.y0;
  // Neither buffer is cleared first: every filtered byte is written, and of the deflated
  // buffer only what the compressor writes is read.
  const std::size_t size = rows * (n + 1);
  const auto filtered = std::make_unique_for_overwrite<unsigned char[]>(size);
  filter_rows(px, band.y0, band.y1, filtered.get());
  band.filtered_bytes = size;
  band.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, filtered.get(), size));

  // Level 1 of ISA-L with its large level buffer: the fastest setting, within a few percent of
  // libdeflate's level 1 in size. Stored blocks bound what incompressible data can take.
  std::vector<unsigned char> level_buf(ISAL_DEF_LVL1_DEFAULT);
  const std::size_t room = size + size / 8 + 1024;
  band.deflated = std::make_unique_for_overwrite<unsigned char[]>(room);
  auto stream = std::make_unique<isal_zstream>();
  isal_deflate_stateless_init(stream.get());
  stream->level = 1;
  stream->level_buf = level_buf.data();
  stream->level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  stream->flush = band.last ? NO_FLUSH : FULL_FLUSH;
  stream->end_of_stream = band.last ? 1 : 0;
  stream->next_in = filtered.get();
  stream->avail_in = static_cast<std::uint32_t>(size);
  stream->next_out = band.deflated.get();
  stream->avail_out = static_cast<std::uint32_t>(room);
  if (isal_deflate_stateless(stream.get()) != COMP_OK || stream->avail_in != 0) return;
  band.deflated_bytes = stream->total_out;
  band.ok = true;
}

void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Appends a chunk whose data is the concatenation of `parts`.
void append_chunk(std::string& out, const char* type, std::initializer_list<std::string_view> parts) {
  std::size_t n = 0;
  for (auto part : parts) n += part.size();
  const std::size_t at = out.size();
  out.resize(at + 12 + n);
  auto* p = reinterpret_cast<unsigned char*>(out.data()) + at;
  put_be32(p, static_cast<std::uint32_t>(n));
  std::memcpy(p + 4, type, 4);
  std::size_t k = 8;
  for (auto part : parts) {
    if (!part.empty()) std::memcpy(p + k, part.data(), part.size());
    k += part.size();
  }
  put_be32(p + 8 + n, static_cast<std::uint32_t>(libdeflate_crc32(0, p + 4, n + 4)));
}

// The Adler-32 of A followed by B, from the sums of each and the length of B.
std::uint32_t adler32_combine(std::uint32_t a, std::uint32_t b, std::size_t len_b) {
  constexpr std::uint32_t kBase = 65521;
  const std::uint32_t rem = static_cast<std::uint32_t>(len_b % kBase);
  const std::uint32_t a1 = a & 0xffff, a2 = a >> 16, b1 = b & 0xffff, b2 = b >> 16;
  const std::uint32_t s1 = (a1 + b1 + kBase - 1) % kBase;
  const std::uint32_t s2 = static_cast<std::uint32_t>((std::uint64_t{rem} * a1 + a2 + b2 + kBase - rem) % kBase);
  return s1 | s2 << 16;
}

std::string_view bytes_of(const unsigned char* p, std::size_t from, std::size_t n) {
  return {reinterpret_cast<const char*>(p) + from, n};
}

}  // namespace

Result<std::string> encode_png(const PixelView& px, const RowGate* ready) {
  static_assert(std::endian::native == std::endian::little, "16-bit samples are swapped to big-endian");
  if (px.w == 0 || px.h == 0 || px.channels < 1 || px.channels > 4 || (px.depth != 8 && px.depth != 16))
    return Result<std::string>::failure("unsupported pixel layout");
  const std::size_t n = std::size_t{px.w} * px.channels * (px.depth / 8);
  const std::size_t filtered = (n + 1) * px.h;
  if (n + 1 > kMaxBandBytes) return Result<std::string>::failure("image too wide to encode");

  // Bands of whole rows, a few for large images, more for huge ones.
  std::size_t count = std::clamp<std::size_t>(filtered / kBandBytes, 1, kMaxBands);
  count = std::max<std::size_t>(count, (filtered + kMaxBandBytes - 1) / kMaxBandBytes);
  count = std::min<std::size_t>(count, px.h);
  std::vector<Band> bands(count);
  const std::uint32_t per_band = static_cast<std::uint32_t>((px.h + count - 1) / count);
  for (std::size_t b = 0; b < count; ++b) {
    bands[b].y0 = static_cast<std::uint32_t>(std::min<std::uint64_t>(px.h, b * std::uint64_t{per_band}));
    bands[b].y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(px.h, (b + 1) * std::uint64_t{per_band}));
  }
  while (bands.size() > 1 && bands.back().y0 == bands.back().y1) bands.pop_back();
  bands.back().last = true;

  std::vector<std::thread> workers;
  std::size_t started = 1;
  try {
    for (; started < bands.size(); ++started) {
      workers.emplace_back([&px, &band = bands[started], ready] {
        name_this_thread("vistrel-encode");
        encode_band(px, band, ready);
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the rest is encoded here.
  }
  encode_band(px, bands[0], ready);
  for (std::size_t b = started; b < bands.size(); ++b) encode_band(px, bands[b], ready);
  for (auto& t : workers) t.join();

  std::uint32_t adler = 1;
  std::size_t total = 0;
  for (const Band& band : bands) {
    if (!band.ok) return Result<std::string>::failure("compression failed");
    adler = adler32_combine(adler, band.adler, band.filtered_bytes);
    total += band.deflated_bytes + 12 * (band.deflated_bytes / kMaxChunk + 1);
  }

  std::string out;
  out.reserve(8 + 25 + 2 + total + 4 + 12);
  out.assign("\x89PNG\r\n\x1a\n", 8);
  static constexpr unsigned char kColorType[5] = {0, 0, 4, 2, 6};
  unsigned char ihdr[13] = {};
  put_be32(ihdr, px.w);
  put_be32(ihdr + 4, px.h);
  ihdr[8] = px.depth;
  ihdr[9] = kColorType[px.channels];
  append_chunk(out, "IHDR", {std::string_view(reinterpret_cast<const char*>(ihdr), sizeof ihdr)});
  unsigned char trailer[4];
  put_be32(trailer, adler);
  const std::string_view header("\x78\x01", 2);  // deflate, 32 KiB window, fastest
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const unsigned char* data = bands[b].deflated.get();
    const std::size_t size = bands[b].deflated_bytes;
    for (std::size_t at = 0; at == 0 || at < size; at += kMaxChunk) {
      const std::size_t part = std::min(kMaxChunk, size - at);
      const bool first = b == 0 && at == 0;
      const bool end = bands[b].last && at + part == size;
      append_chunk(out, "IDAT",
                   {first ? header : std::string_view(), bytes_of(data, at, part),
                    end ? std::string_view(reinterpret_cast<const char*>(trailer), 4) : std::string_view()});
    }
  }
  append_chunk(out, "IEND", {});
  return out;
}
