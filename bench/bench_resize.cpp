// `bench_resize IN OUT MAX`: reads a PNG, shrinks it with resize_png and writes the result.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "images/png_resize.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_resize IN OUT MAX\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = resize_png(data, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  const std::string_view out = r->bytes(data);
  std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  std::printf("%ux%u %zu bytes\n", r->w, r->h, out.size());
  return 0;
}
