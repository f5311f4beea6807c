#include "broker/paste_route.h"

#include "common/run_blocking.h"
#include "store/server_state.h"
#include "store/viewer_summary.h"
#include "http/extract.h"
#include "http/route_table.h"

namespace asio = boost::asio;

std::uint64_t rounded_kb(std::uint64_t bytes) {
  std::uint64_t kb = bytes / 1024;
  std::uint64_t rest = bytes % 1024;
  if (rest > 512 || (rest == 512 && kb % 2 == 1)) ++kb;
  return kb;
}

std::string paste_description(const ImageFacts& original, const ImageFacts& stored) {
  auto size = [](const ImageFacts& i) {
    return std::to_string(i.w) + "x" + std::to_string(i.h) + ", " +
           std::to_string(rounded_kb(i.bytes)) + " KB";
  };
  bool shrunk = original.w != stored.w || original.h != stored.h;
  if (!shrunk) return "Clipboard paste (" + size(stored) + ")";
  return "Clipboard paste (resized from " + size(original) + " to " + size(stored) + ")";
}

asio::awaitable<InjectOutcome> store_paste(ServerState& state, PasteRequest request) {
  const std::string channel = request.channel;
  ShotOrder order;
  order.channel = std::move(request.channel);
  order.image = std::move(request.dataUrl);
  order.entry.source = std::string(PASTE_SOURCE);
  // Always fitted to the largest side, not only above the inject's trigger.
  order.shrink_above = SHOT_MAX_SIDE;
  if (request.description) {
    order.entry.description = std::move(*request.description);
  } else {
    order.describe = paste_description;
  }
  Result<Entry> stored = co_await store_shot(state, std::move(order));
  if (!stored) co_return stored.status();
  InjectResponse response;
  response.entry = std::move(*stored);
  response.watchers = summarize_viewers(state.store->viewers_for(channel));
  co_return response;
}

asio::awaitable<Response> paste_shot(ServerState& state, Request& req) {
  // A body of megabytes is read off the network threads too.
  auto parse = [&req] { return extract_json<PasteRequest>(req); };
  Extracted<PasteRequest> body = co_await run_blocking(shot_pool_of(state), std::move(parse));
  if (!body) co_return body.take_rejection();
  InjectOutcome outcome = co_await store_paste(state, std::move(body.value()));
  co_return write_inject_response(outcome);
}

void add_paste_routes(Router& router) {
  router.add(http::verb::post, "/api/paste", paste_shot);
}
