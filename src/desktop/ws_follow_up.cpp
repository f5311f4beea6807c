#include "desktop/ws_follow_up.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/console.h"
#include "common/status.h"
#include "store/viewer_summary.h"
#include "desktop/zov_tabs.h"

namespace asio = boost::asio;

namespace {

bool zov_viewer_among(const std::vector<Viewer>& viewers) {
  return std::any_of(viewers.begin(), viewers.end(),
                     [](const Viewer& v) { return is_zov_surface(v.surface); });
}

asio::awaitable<void> grace_wait(const FollowUpContext& ctx) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ctx.grace);
  co_await timer.async_wait(asio::use_awaitable);
}

using TabProbe = std::function<TabPresence()>;

/// Runs a tab probe on the tool pool; a job that finds no room or fails to complete counts
/// as Unknown.
asio::awaitable<TabPresence> probe_off_thread(const FollowUpContext& ctx, TabProbe probe) {
  try {
    std::optional<TabPresence> seen =
        co_await ctx.tools.try_run(std::move(probe), BoundedPool::Kind::background);
    co_return seen.value_or(TabPresence::Unknown);
  } catch (...) {
    console_event("ERROR: a zov tab probe failed: " + current_exception_text());
  }
  co_return TabPresence::Unknown;
}

}  // namespace

asio::awaitable<void> zov_window_watch(FollowUpContext ctx) {
  co_await grace_wait(ctx);
  // Only the viewers of "/ws/_all" stand for the zov window.
  if (zov_viewer_among(ctx.store->viewers_for("_all"))) co_return;
  TabProbe probe = [] { return probe_zov_viewer_tabs(); };
  if (co_await probe_off_thread(ctx, std::move(probe)) != TabPresence::Absent) co_return;
  if (zov_viewer_among(ctx.store->viewers_for("_all"))) co_return;
  ctx.store->set_canvas_note("_app", "webview");
  console_event("DECISION vistrel zov window closed by the user - app note set to webview until restart.");
}

asio::awaitable<void> zov_tab_watch(FollowUpContext ctx, std::string channel) {
  if (ctx.store->get_canvas_note(channel) != std::optional<std::string>("zov")) co_return;
  co_await grace_wait(ctx);
  if (zov_viewer_among(ctx.store->viewers_for(channel))) co_return;
  TabProbe probe = [channel] { return probe_zov_channel_tab(channel); };
  if (co_await probe_off_thread(ctx, std::move(probe)) != TabPresence::Absent) co_return;
  if (zov_viewer_among(ctx.store->viewers_for(channel))) co_return;
  ctx.store->set_canvas_note(channel, "webview");
  console_event("DECISION zov tab for '" + channel +
                "' closed by the user - in-memory note set to webview until restart.");
}

void start_zov_follow_up(FollowUpContext ctx, const asio::any_io_executor& executor,
                         std::optional<std::string> channel) {
  auto on_end = [](std::exception_ptr) {};  // a failed watch changes nothing
  if (channel) {
    asio::co_spawn(executor, zov_tab_watch(std::move(ctx), std::move(*channel)), on_end);
  } else {
    asio::co_spawn(executor, zov_window_watch(std::move(ctx)), on_end);
  }
}
