#include "broker/paste_route.h"

#include "store/viewer_summary.h"
#include "http/extract.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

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

namespace {

ShotOrder paste_order(PasteRequest& request) {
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
  return order;
}

// The answer to a stored paste: the shot and who watches, nothing more.
InjectOutcome answer_paste(BrokerContext& ctx, const std::string& channel, Result<Entry> stored) {
  if (!stored) return stored.status();
  return InjectResponse{std::move(*stored), summarize_viewers(ctx.store->viewers_for(channel))};
}

}  // namespace

asio::awaitable<Response> paste_shot(BrokerContext& ctx, Request& req) {
  auto to_order = [](PasteRequest& request) { return paste_order(request); };
  StoreTurn turn = co_await read_and_store<PasteRequest>(ctx, req, to_order);
  if (turn.rejection) co_return std::move(*turn.rejection);
  co_return write_inject_response(answer_paste(ctx, turn.channel, std::move(turn.stored)));
}

void add_paste_routes(Router<BrokerContext>& router) {
  router.add(http::verb::post, "/api/paste", paste_shot);
}
