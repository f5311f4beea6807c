#pragma once
// The one path a shot takes into the store, for inject and paste alike: decode the data
// URL, shrink a large PNG, make up a missing description, name the file, read the child
// windows and the full-size original, and store it all or nothing. The work blocks
// (decoding, resizing, file writes), so handlers await `read_and_store`, which reads the
// body and stores the shot in one turn on the shot pool; large decodes share one memory
// budget.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/status.h"
#include "store/broadcast.h"
#include "store/app_state.h"
#include "http/extract.h"
#include "http/http_types.h"
#include "broker/broker_context.h"


/// A side longer than this is shrunk by an inject.
inline constexpr std::uint32_t SHOT_RESIZE_TRIGGER = 1500;
/// The longest side after a shrink.
inline constexpr std::uint32_t SHOT_MAX_SIDE = 1400;

/// Why an `orig_path` cannot be kept, whatever the reason: one text, so that it never tells
/// whether the path exists.
inline constexpr std::string_view ORIG_PATH_UNUSABLE =
    "not a readable PNG file (a regular file, no symbolic link, at most 52428800 bytes)";

/// The size and length of an image, before or after the shrink.
struct ImageFacts {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint64_t bytes = 0;
};

/// One shot as inject or paste hands it over.
struct ShotOrder {
  std::string channel;
  /// The image as a data URL.
  std::string image;
  /// What the request says of the shot: `description`, `source`, `thread`, `context`,
  /// `meta`, `orig_w`, `orig_h`. The rest is filled in on the way.
  Entry entry;
  /// The file name the request asks for; without one the description names the file.
  std::optional<std::string> filename;
  /// A PNG with a side above this is shrunk to SHOT_MAX_SIDE; the original size recorded
  /// is then the decoded one.
  std::uint32_t shrink_above = SHOT_RESIZE_TRIGGER;
  /// Set when no description was given: makes one from the decoded and the stored image.
  std::function<std::string(const ImageFacts& decoded, const ImageFacts& stored)> describe;
  std::optional<std::vector<nlohmann::json>> popups;
  /// A full-size original on the broker's machine, kept beside the shot.
  std::optional<std::string> orig_path;
  /// Whether the request came from this machine: `orig_path` is refused otherwise.
  bool from_loopback = false;
};

/// Stores the shot and gives its entry. Failures (nothing is stored): 400 for a name that
/// is not one path component or an image that does not decode, 403 for `orig_path` from
/// another machine, 400 (ORIG_PATH_UNUSABLE) for an `orig_path` that is not a readable
/// regular PNG file within the body limit, 500 when a large PNG cannot be shrunk, and what
/// the store answers for a failed write (400, 507, 500). Blocks.
Result<Entry> store_shot_now(BrokerContext& ctx, ShotOrder order);

/// What one turn on the shot pool gives a handler: the rejection of its body, or the
/// channel and the outcome of the store.
struct StoreTurn {
  std::optional<Response> rejection;
  std::string channel;
  Result<Entry> stored = Status::Failed("not stored");
  /// The viewers' wake-ups for the stored entry, held so that the handler's answer does
  /// not queue behind the fan-out; they go when released or when the turn ends.
  HeldWakes viewer_wakes;
};

/// Reads the body of `req` as the record R, makes it an order with `to_order` and stores
/// it, in one turn on the shot pool: a body of megabytes is neither parsed nor decoded on
/// the network threads, and the request crosses to the pool and back only once.
template <typename R, typename ToOrder>
boost::asio::awaitable<StoreTurn> read_and_store(BrokerContext& ctx, Request& req, ToOrder to_order) {
  auto turn = [&ctx, &req, &to_order] {
    StoreTurn out;
    Extracted<R> body = extract_json<R>(req);
    if (!body) {
      out.rejection = body.take_rejection();
      return out;
    }
    ShotOrder order = to_order(body.value());
    out.channel = order.channel;
    auto held = HeldWakes::hold_here();
    out.stored = store_shot_now(ctx, std::move(order));
    held.stop_holding();
    out.viewer_wakes = std::move(held);
    return out;
  };
  co_return co_await ctx.shots(std::move(turn));
}
