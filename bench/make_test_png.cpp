// Writes a test PNG: `make_test_png screenshot|photo OUT [W H]`.
// The file is written with libspng's default settings, like an ordinary PNG writer would.
#include <spng.h>

#include <algorithm>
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

// A uniform value in [-1, 1) for a lattice point of one noise layer.
double lattice(std::uint32_t layer, std::uint32_t x, std::uint32_t y) {
  return static_cast<double>(hash(layer * 0x9e3779b9u ^ hash(x * 0x85ebca6bu ^ hash(y)))) / 2147483648.0 - 1.0;
}

// Value noise with cells of `cell` pixels, smoothly interpolated.
double value_noise(std::uint32_t layer, double x, double y, double cell) {
  const double fx = x / cell, fy = y / cell;
  const auto ix = static_cast<std::uint32_t>(fx), iy = static_cast<std::uint32_t>(fy);
  const double tx = fx - ix, ty = fy - iy;
  const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
  const double a = lattice(layer, ix, iy), b = lattice(layer, ix + 1, iy);
  const double c = lattice(layer, ix, iy + 1), d = lattice(layer, ix + 1, iy + 1);
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// Octaves from `coarsest` pixels down to 2 pixels, amplitude proportional to the cell size:
// the 1/f spectrum of natural scenes, so the image keeps texture at every scale (and after
// a shrink), unlike independent per-pixel noise that a resampler averages away.
double fractal(std::uint32_t layer, double x, double y, double coarsest) {
  double sum = 0, amp = 1;
  for (double cell = coarsest; cell >= 2; cell /= 2, amp *= 0.5)
    sum += amp * value_noise(layer * 31 + static_cast<std::uint32_t>(cell), x, y, cell);
  return sum;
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
              put(x + dx, y0 + dy, v, v, v + 10);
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

// A landscape-like photograph: a sky gradient with soft clouds above a horizon, textured ground
// and a few objects with hard, slightly blurred edges below, all with 1/f texture, correlated
// colour and sensor noise. PNG compresses it about as well as a real photo (raw/file near 2).
std::vector<unsigned char> photo(std::uint32_t w, std::uint32_t h) {
  std::vector<unsigned char> px(std::size_t{w} * h * 3);
  const double scale = std::max(w, h) / 3840.0;
  struct Disc {
    double x, y, r, rgb[3];
  };
  std::vector<Disc> discs;
  for (std::uint32_t i = 0; i < 9; ++i) {
    const double u = hash(i * 3 + 1) / 4294967296.0, v = hash(i * 3 + 2) / 4294967296.0;
    const std::uint32_t c = hash(i * 3 + 3);
    discs.push_back({u * w, h * (0.45 + 0.5 * v), (80 + (c % 300)) * scale,
                     {40.0 + c % 160, 40.0 + (c >> 8) % 140, 30.0 + (c >> 16) % 120}});
  }
  const double horizon = h * 0.42;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = x / scale, fy = y / scale;
      double rgb[3];
      const double edge = horizon + 40 * scale * fractal(7, fx, 0, 512);
      if (y < edge) {
        const double t = y / edge, cloud = std::max(0.0, fractal(1, fx, fy * 2, 512) + 0.15);
        rgb[0] = 90 + 70 * t + 140 * cloud;
        rgb[1] = 140 + 50 * t + 110 * cloud;
        rgb[2] = 215 + 20 * t + 60 * cloud;
      } else {
        const double t = fractal(2, fx, fy, 256), fine = fractal(3, fx, fy, 16);
        rgb[0] = 95 + 60 * t + 45 * fine;
        rgb[1] = 105 + 55 * t + 40 * fine;
        rgb[2] = 60 + 35 * t + 30 * fine;
        for (const Disc& d : discs) {
          const double dist = std::hypot(x - d.x, y - d.y) / d.r;
          if (dist >= 1.02) continue;
          const double a = std::clamp((1.02 - dist) * 25.0, 0.0, 1.0);  // a two-pixel soft edge
          const double tex = fractal(4, fx, fy, 64);
          for (int k = 0; k < 3; ++k) rgb[k] = rgb[k] * (1 - a) + (d.rgb[k] * (1 + 0.35 * tex) + 30 * (1 - dist)) * a;
        }
      }
      // Sensor noise: mostly shared by the three channels, some per channel.
      auto gauss = [](std::uint32_t s) {  // approximately normal from four uniforms
        double g = 0;
        for (int i = 0; i < 4; ++i) g += (hash(s + i * 0x632be5abu) & 0xffff) / 65536.0;
        return (g - 2) * 1.732;
      };
      const std::uint32_t seed = hash(y * 0x27d4eb2du + x);
      const double shared = 2.2 * gauss(seed);
      for (int k = 0; k < 3; ++k) {
        const double v = rgb[k] + shared + 1.2 * gauss(seed * 3 + k + 1);
        px[(std::size_t{y} * w + x) * 3 + k] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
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
