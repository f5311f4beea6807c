// Writes a test PNG: `make_test_png screenshot|photo OUT [W H]`.
// The file is written with libspng's default settings, like an ordinary PNG writer would.
#include <spng.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// Flat panels, a sidebar, a title bar, buttons and lines of small anti-aliased "glyphs".
std::vector<unsigned char> screenshot(std::uint32_t w, std::uint32_t h) {
  std::vector<unsigned char> px(std::size_t{w} * h * 4);
  auto put = [&](std::uint32_t x, std::uint32_t y, unsigned r, unsigned g, unsigned b) {
    if (x >= w || y >= h) return;
    unsigned char* p = &px[(std::size_t{y} * w + x) * 4];
    p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g), p[2] = static_cast<unsigned char>(b), p[3] = 255;
  };
  const std::uint32_t sidebar = w / 8, title = 36;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (y < title) put(x, y, 45, 48, 56);
      else if (x < sidebar) put(x, y, 32, 34, 40);
      else if (x == sidebar || (x > w / 2 && x < w / 2 + 2)) put(x, y, 200, 200, 205);
      else put(x, y, 250, 250, 252);
    }
  }
  // Text: glyphs of 7x12 cells in lines 20 pixels apart, words of random length.
  for (std::uint32_t line = 0; title + 16 + line * 20 + 12 < h; ++line) {
    const std::uint32_t y0 = title + 16 + line * 20;
    const bool dark_bg = false;
    std::uint32_t x = sidebar + 24;
    const std::uint32_t end = (line % 7 == 3) ? sidebar + (w - sidebar) / 3 : w - 40;
    std::uint32_t seed = hash(line * 7919);
    while (x + 8 < end) {
      const std::uint32_t word = 2 + hash(seed++) % 9;
      for (std::uint32_t c = 0; c < word && x + 8 < end; ++c, x += 8) {
        const std::uint32_t g = hash(seed++);
        for (std::uint32_t dy = 0; dy < 12; ++dy)
          for (std::uint32_t dx = 0; dx < 7; ++dx) {
            const std::uint32_t bit = hash(g + dy * 7 + dx);
            if (bit % 5 < 2 && dy >= 2 && dy < 11) {
              const unsigned v = (bit >> 8) % 3 == 0 ? 150 : 30;  // anti-aliased edge or core
              put(x + dx, y0 + dy, dark_bg ? 255 - v : v, v, dark_bg ? 255 - v : v + 10);
            }
          }
      }
      x += 8;
    }
  }
  // Sidebar entries and a few coloured buttons.
  for (std::uint32_t i = 0; title + 20 + i * 28 + 16 < h; ++i)
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 16; x < sidebar - 16 && x < 16 + 40 + hash(i) % 120; ++x)
        if (hash(i * 131 + x / 8) % 4) put(x, title + 20 + i * 28 + y, 170, 175, 190);
  for (std::uint32_t b = 0; b < 12; ++b)
    for (std::uint32_t y = 0; y < 30; ++y)
      for (std::uint32_t x = 0; x < 110; ++x)
        put(w - 140 - (b % 3) * 130 + x, h - 60 - (b / 3) * 200 + y, 40 + b * 15, 110, 220 - b * 10);
  return px;
}

// Smooth shapes with sensor-like noise: compresses like a photograph.
std::vector<unsigned char> photo(std::uint32_t w, std::uint32_t h) {
  std::vector<unsigned char> px(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      const double base[3] = {120 + 80 * std::sin(u * 6.1 + v * 2.3), 110 + 70 * std::cos(u * 3.7 - v * 5.2),
                              100 + 60 * std::sin((u + v) * 9.4)};
      for (int c = 0; c < 3; ++c) {
        const int noise = static_cast<int>(hash((y * w + x) * 3 + c) % 17) - 8;
        const int val = static_cast<int>(base[c]) + noise;
        px[(std::size_t{y} * w + x) * 3 + c] = static_cast<unsigned char>(val < 0 ? 0 : val > 255 ? 255 : val);
      }
    }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_test_png screenshot|photo OUT [W H]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const bool shot = kind == "screenshot";
  const std::uint32_t w = argc > 4 ? std::atoi(argv[3]) : (shot ? 2560 : 3840);
  const std::uint32_t h = argc > 4 ? std::atoi(argv[4]) : (shot ? 1440 : 2160);
  const std::vector<unsigned char> px = shot ? screenshot(w, h) : photo(w, h);

  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, 8, static_cast<std::uint8_t>(shot ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR), 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  int rc = spng_encode_image(ctx, px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t len = 0;
  void* buf = rc == 0 ? spng_get_png_buffer(ctx, &len, &rc) : nullptr;
  spng_ctx_free(ctx);
  if (!buf) {
    std::fprintf(stderr, "make_test_png: %s\n", spng_strerror(rc));
    return 1;
  }
  FILE* f = std::fopen(argv[2], "wb");
  const bool ok = f && std::fwrite(buf, 1, len, f) == len;
  if (f) std::fclose(f);
  std::free(buf);
  return ok ? 0 : 1;
}
