// The command line's JSON reader (which gives the exact "Invalid JSON: ..." texts) against
// nlohmann's own parser, on what the command line reads: a broker's inject answer, a
// /api/channels answer of 200 rows, and a screenshot response with child windows (--meta).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "cli/json_reader.h"

namespace {

using nlohmann::json;

std::string inject_answer() {
  return json{{"ok", true}, {"name", "login-page-after-submit.png"}, {"path", "/home/u/screenshots/vistrel/demo/x.png"},
              {"w", 1400}, {"h", 788}, {"original_w", 2560}, {"original_h", 1440}, {"kb", 312.4}, {"viewers", 2},
              {"visible_viewers", 1}, {"surfaces", {"zov", "webview"}}, {"visible_surfaces", {"webview"}},
              {"hints", {"mini-skill [surfacing]: first shot in 'demo'. To open a viewer use PLAIN `vistrel open`"}},
              {"surfacing", {{"actions", {{{"action", "webview_surface"}, {"tab", "Shots: demo"}}}}}}}
      .dump();
}

std::string channels_answer() {
  json rows = json::array();
  for (int i = 0; i < 200; ++i)
    rows.push_back({{"channel", "channel-" + std::to_string(i)}, {"shots", 200}, {"last_epoch", 1760000000 + i},
                    {"viewers", i % 3}, {"visible", i % 2}, {"surfaces", {"zov", "browser"}}});
  return rows.dump();
}

std::string meta_document() {
  json shots = json::array();
  for (int i = 0; i < 8; ++i)
    shots.push_back({{"localSafePath", "/tmp/kd/child-" + std::to_string(i) + ".safe.png"}, {"hwnd", 1000 + i},
                     {"title", "Menu " + std::to_string(i)}, {"kind", "dropdown"},
                     {"coordMap", {{"x", 10.5 * i}, {"y", 20.25}, {"scale", 1.25}}}});
  return json{{"shotId", "s-1"}, {"origWidth", 2560}, {"origHeight", 1440}, {"screenshots", shots},
              {"coordMap", {{"dpi", 120}, {"monitors", {{{"x", 0}, {"y", 0}, {"w", 2560}, {"h", 1440}}}}}}}
      .dump(2);
}

void BM_ours(benchmark::State& state, std::string text) {
  for (auto _ : state) {
    auto r = parse_json_text(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_ours, inject_answer, inject_answer());
BENCHMARK_CAPTURE(BM_nlohmann, inject_answer, inject_answer());
BENCHMARK_CAPTURE(BM_ours, channels_200, channels_answer());
BENCHMARK_CAPTURE(BM_nlohmann, channels_200, channels_answer());
BENCHMARK_CAPTURE(BM_ours, meta_document, meta_document());
BENCHMARK_CAPTURE(BM_nlohmann, meta_document, meta_document());

}  // namespace

BENCHMARK_MAIN();
