#include "broker/inject_route.h"

#include <boost/asio/defer.hpp>
#include <boost/asio/this_coro.hpp>

#include "store/viewer_summary.h"
#include "http/extract.h"
#include "http/route_table.h"
#include "desktop/inject_jobs.h"
#include "broker/broker_context.h"
#include "broker/inject_decision.h"

namespace asio = boost::asio;

namespace {

// The request's facts about the shot, moved once into the order that stores it.
ShotOrder order_for(InjectRequest& request, bool from_loopback) {
  ShotOrder order;
  order.channel = std::move(request.channel);
  order.image = std::move(request.image);
  Entry& entry = order.entry;
  entry.description = std::move(request.description);
  entry.source = request.source ? std::move(*request.source) : std::string(DEFAULT_SOURCE);
  entry.orig_w = request.orig_w;
  entry.orig_h = request.orig_h;
  entry.meta = std::move(request.meta);
  entry.thread = std::move(request.thread);
  entry.context = std::move(request.context);
  order.filename = std::move(request.filename);
  order.shrink_above = SHOT_RESIZE_TRIGGER;
  order.popups = std::move(request.popups);
  order.orig_path = std::move(request.orig_path);
  order.from_loopback = from_loopback;
  return order;
}

// The answer to a stored shot: who watches, what the broker does about it, what to teach.
InjectResponse surface_shot(BrokerContext& ctx, const std::string& channel, Entry stored) {
  AppState& store = *ctx.store;
  InjectResponse response;
  response.entry = std::move(stored);
  const Entry& entry = response.entry;
  std::vector<Viewer> viewers = store.viewers_for(channel);
  response.watchers = summarize_viewers(viewers);
  AppPrefs prefs = store.get_prefs();
  SurfacingFacts facts{channel, viewers, prefs.update_alerts, force_open_allowed(),
                       choose_canvas(store, channel, prefs)};
  response.surfacing = decide_surfacing(facts);
  SurfacingGates gates;
  // The gate is asked while the jobs start, never from a job's own thread.
  gates.cooldown_ok = [&ctx](const std::string& key, std::uint64_t secs) {
    return cooldown_ok(ctx.cooldowns, key, secs);
  };
  gates.program = ctx.self_program;
  gates.launch = [&ctx](std::function<void()> job) { return ctx.start_tool(std::move(job)); };
  start_surfacing_jobs(channel, viewers, prefs.update_alerts, prefs.webview_width, facts.canvas,
                       ctx.port, gates);
  const bool has_extras = entry.meta.has_value() || entry.popups.has_value();
  response.hints = choose_hints(HintFacts{channel, entry.id, entry.source, has_extras, std::move(viewers)},
                                [&ctx](const std::string& key, std::uint32_t max) {
                                  return hint_budget(ctx.hint_counts, key, max);
                                });
  return response;
}

}  // namespace

asio::awaitable<Response> post_shots(BrokerContext& ctx, Request& req) {
  auto to_order = [from_loopback = req.from_loopback()](InjectRequest& request) {
    return order_for(request, from_loopback);
  };
  StoreTurn turn = co_await read_and_store<InjectRequest>(ctx, req, to_order);
  if (turn.rejection) co_return std::move(*turn.rejection);
  if (!turn.stored) co_return write_inject_response(turn.stored.status());
  Response answer = write_inject_response(surface_shot(ctx, turn.channel, std::move(*turn.stored)));
  // The viewers are woken once the answer has left: a deferred job waits for this
  // thread to finish its turn (the answer's write), and wakes no other thread before.
  const auto executor = co_await asio::this_coro::executor;
  asio::defer(executor, [wakes = std::move(turn.viewer_wakes)]() mutable { wakes.release(); });
  co_return answer;
}

void add_inject_routes(Router<BrokerContext>& router) {
  router.add(http::verb::post, "/api/shots", post_shots);
}
