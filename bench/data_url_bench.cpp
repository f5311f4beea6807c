// decode_data_url on a 4 MB URL, the size of a large screenshot sent by a page.
#include <benchmark/benchmark.h>

#include <string>

#include "images/base64.h"
#include "images/data_url.h"

namespace {

std::string make_url(std::size_t url_bytes) {
  std::string raw(url_bytes / 4 * 3, '\0');
  std::uint32_t x = 1;
  for (auto& c : raw) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  return "data:image/png;base64," + base64_encode(raw);
}

void BM_decode_data_url(benchmark::State& state) {
  const std::string url = make_url(4u << 20);
  for (auto _ : state) {
    auto r = decode_data_url(url);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * url.size()));
}
BENCHMARK(BM_decode_data_url)->Unit(benchmark::kMillisecond);

void BM_base64_encode(benchmark::State& state) {
  const std::string raw(3u << 20, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(base64_encode(raw));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_base64_encode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
