#pragma once
// What happens after a zov viewer leaves: the human may have closed the zov window or
// its tab, or the page may only be reloading. After a grace time the broker looks again,
// asks the desktop bridge whether the tabs are still there, and only when they are
// verifiably gone turns the canvas note to "webview", so that the next forced opening
// does not reopen what the human closed. The session that started it neither waits
// for the outcome nor learns it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/bounded_pool.h"
#include "store/app_state.h"

/// The wait before the first look.
inline constexpr std::chrono::seconds ZOV_DISCONNECT_GRACE{8};

/// What a watch works with; copies, so that a watch may outlive the request that started it.
struct FollowUpContext {
  std::shared_ptr<AppState> store;
  /// Where the bridge probe runs, as a background job: with no room there, the probe
  /// counts as Unknown and nothing changes.
  BoundedPool& tools;
  std::chrono::milliseconds grace = ZOV_DISCONNECT_GRACE;
};

/// The "/ws/_all" viewer of the zov window left: sets the "_app" note to "webview" once
/// no zov viewer of "/ws/_all" came back and the bridge shows no viewer tab.
boost::asio::awaitable<void> zov_window_watch(FollowUpContext ctx);

/// A "/ws/{channel}" zov viewer left: sets that channel's note from "zov" to "webview"
/// once no zov viewer came back and the bridge shows no tab of the channel.
boost::asio::awaitable<void> zov_tab_watch(FollowUpContext ctx, std::string channel);

/// Starts the follow-up on `executor` and returns at once: the window watch for a
/// "/ws/_all" viewer (`channel` empty), else the watch of that channel's tab.
void start_zov_follow_up(FollowUpContext ctx, const boost::asio::any_io_executor& executor,
                         std::optional<std::string> channel);
