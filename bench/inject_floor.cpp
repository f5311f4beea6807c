// The least work an inject of a PNG needs, timed in one process, for bench/inject_floor.sh:
// the request body moved over TCP loopback, one ISA-L inflate of the image's zlib stream (its
// IDAT chunks joined beforehand) and the unfiltering of its rows, Lanczos3 to the stored
// sides on 4 threads (libvips), and a level-1 libdeflate encode of the result (filter "none").
// Buffers are allocated once and reused; nothing is written to disk.
// Usage: inject_floor IMAGE.png RUNS   (prints one time in ms per run, after two warm-ups;
// with FLOOR_STAGES set, each stage's time after it)
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "images/base64.h"
#include "images/png_chunks.h"
#include "images/png_resize.h"
#include "images/png_unfilter.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A connected TCP pair on 127.0.0.1: {client, server}.
std::pair<int, int> loopback_pair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("listen");
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  const int server = accept(listener, nullptr, nullptr);
  if (server < 0) die("accept");
  close(listener);
  return {client, server};
}

// Sends `body` on one thread while this one reads it into `into`.
void move_body(int client, int server, const std::string& body, std::vector<char>& into) {
  std::thread sender([&] {
    for (std::size_t at = 0; at < body.size();) {
      const ssize_t n = write(client, body.data() + at, body.size() - at);
      if (n <= 0) die("write");
      at += static_cast<std::size_t>(n);
    }
  });
  for (std::size_t at = 0; at < body.size();) {
    const ssize_t n = read(server, into.data() + at, body.size() - at);
    if (n <= 0) die("read");
    at += static_cast<std::size_t>(n);
  }
  sender.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: inject_floor IMAGE.png RUNS\n");
    return 2;
  }
  if (VIPS_INIT(argv[0]) != 0) die("vips");
  vips_concurrency_set(4);
  vips_cache_set_max(0);
  std::ifstream in(argv[1], std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto plain = read_plain_png(png);
  if (!plain || plain->depth != 8) {
    std::fprintf(stderr, "inject_floor: %s is not a plain 8-bit PNG\n", argv[1]);
    return 1;
  }
  std::string zlib;
  for (auto piece : plain->idat) zlib += piece;
  const std::string body = R"({"channel":"bench","description":"bench shot","image":"data:image/png;base64,)" +
                           base64_encode(png) + R"("})";
  const std::size_t n = plain->row_bytes();
  const std::size_t bpp = plain->channels;
  const PngSize to = fitted_size(plain->w, plain->h, 1400);
  const std::size_t out_row = std::size_t{to.w} * bpp;

  std::vector<char> received(body.size());
  std::vector<unsigned char> rows((n + 1) * plain->h + kUnfilterSlack);
  std::vector<unsigned char> filtered((out_row + 1) * to.h);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
  std::vector<unsigned char> encoded(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  auto [client, server] = loopback_pair();

  const int runs = std::atoi(argv[2]);
  const bool stages = std::getenv("FLOOR_STAGES") != nullptr;
  std::vector<double> marks;
  auto mark = [&](std::chrono::steady_clock::time_point since) {
    if (stages) marks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
  };
  for (int run = -2; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    marks.clear();
    move_body(client, server, body, received);
    mark(start);

    auto st = std::make_unique<inflate_state>();
    isal_inflate_init(st.get());
    st->crc_flag = ISAL_DEFLATE;
    st->next_in = reinterpret_cast<std::uint8_t*>(zlib.data() + 2);
    st->avail_in = static_cast<std::uint32_t>(zlib.size() - 2);
    st->next_out = rows.data();
    st->avail_out = static_cast<std::uint32_t>((n + 1) * plain->h);
    if (isal_inflate(st.get()) != ISAL_DECOMP_OK || st->avail_out != 0) die("inflate");
    mark(start);
    if (!unfilter_in_place(rows.data(), plain->h, n, bpp)) die("unfilter");
    mark(start);

    VipsImage* src = vips_image_new_from_memory(rows.data(), n * plain->h, static_cast<int>(plain->w),
                                                static_cast<int>(plain->h), plain->channels, VIPS_FORMAT_UCHAR);
    VipsImage* small = nullptr;
    if (vips_reduce(src, &small, double(plain->w) / to.w, double(plain->h) / to.h, "kernel", VIPS_KERNEL_LANCZOS3,
                    nullptr) != 0)
      die("reduce");
    std::size_t size = 0;
    auto* pixels = static_cast<unsigned char*>(vips_image_write_to_memory(small, &size));
    if (pixels == nullptr || size != out_row * to.h) die("resample");
    mark(start);
    for (std::uint32_t y = 0; y < to.h; ++y) {
      filtered[y * (out_row + 1)] = 0;
      std::memcpy(&filtered[y * (out_row + 1) + 1], pixels + y * out_row, out_row);
    }
    const std::size_t written =
        libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), encoded.data(), encoded.size());
    if (written == 0) die("deflate");
    g_free(pixels);
    g_object_unref(small);
    g_object_unref(src);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (run < 0) continue;
    std::printf("%.3f", took.count());
    if (stages) {
      std::printf("  (body, inflate, unfilter, resample at");
      for (double m : marks) std::printf(" %.1f", m);
      std::printf(")");
    }
    std::printf("\n");
  }
  libdeflate_free_compressor(compressor);
  return 0;
}
