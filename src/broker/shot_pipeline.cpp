#include "broker/shot_pipeline.h"

#include <algorithm>

#include "common/memory_return.h"
#include "common/regular_file.h"
#include "images/data_url.h"
#include "images/png_meta.h"
#include "images/png_resize.h"
#include "store/paths.h"
#include "store/shot_names.h"
#include "http/router_answers.h"
#include "broker/broker_context.h"
#include "broker/inject_popups.h"

namespace {

// What a decode of a w×h PNG may hold at most: 16-bit RGBA pixels, decoded and resampled.
std::uint64_t decode_weight(PngSize size) {
  return static_cast<std::uint64_t>(size.w) * size.h * 8;
}

// Refuses the names no shot can be stored under; a file name asked for takes the form
// the shot is stored under.
Status check_names(ShotOrder& order) {
  if (order.channel.size() > MAX_NAME_BYTES) return Status::InvalidArgument(std::string(CHANNEL_NAME_TOO_LONG));
  if (!is_safe_component(order.channel)) return Status::InvalidArgument("Invalid channel name");
  if (order.filename) {
    Result<std::string> name = requested_shot_name(*order.filename);
    if (!name) return name.status();
    order.filename = std::move(*name);
  }
  return Status::OK();
}

// The full-size original: a regular PNG file on this machine, never larger than a body.
// Whatever keeps a path from being used (nothing there, no permission, a link, a FIFO, too
// large, not a PNG) gets the one answer, so that no caller learns from it what exists.
static_assert(MAX_BODY_BYTES == 52'428'800, "ORIG_PATH_UNUSABLE names the limit");
Result<std::string> read_original(const std::string& path) {
  auto bytes = read_regular_file(path, MAX_BODY_BYTES);
  if (!bytes || png_dimensions(*bytes).w == 0) {
    return Status::InvalidArgument("orig_path " + path + ": " + std::string(ORIG_PATH_UNUSABLE));
  }
  return bytes;
}

// The whole of store_shot_now but the note that the work ended.
Result<Entry> store_order(BrokerContext& ctx, ShotOrder order) {
  if (Status names = check_names(order); !names.ok()) return names;
  if (order.orig_path && !order.from_loopback) {
    return Status::Forbidden("orig_path is read only for requests from this machine");
  }

  auto decoded = decode_data_url(order.image);
  if (!decoded) return Status::InvalidArgument(decoded.error());
  order.image = std::string();  // the request's copy of the image is no longer needed
  std::string png = std::move(decoded->bytes);
  const PngSize size = png_dimensions(png);
  const ImageFacts before{size.w, size.h, png.size()};

  Entry& entry = order.entry;
  entry.w = size.w;
  entry.h = size.h;
  if (size.w > order.shrink_above || size.h > order.shrink_above) {
    Result<ResizedPng> resized = [&] {
      MemoryBudget::Share share = ctx.decode_budget.acquire(decode_weight(size));
      return resize_png(png, SHOT_MAX_SIDE);
    }();
    if (!resized) return Status::Failed(resized.error());
    if (resized->png) png = std::move(*resized->png);
    entry.w = resized->w;
    entry.h = resized->h;
    entry.orig_w = size.w;
    entry.orig_h = size.h;
  }
  if (order.describe) entry.description = order.describe(before, ImageFacts{entry.w, entry.h, png.size()});
  entry.filename = order.filename ? std::move(*order.filename) : shot_file_name(entry.description);

  PendingShot shot;
  if (order.popups) {
    if (auto windows = read_child_windows(*order.popups)) {
      entry.popups = std::move(windows->records);
      shot.child_windows = std::move(windows->images);
    }
  }
  if (order.orig_path) {
    auto original = read_original(*order.orig_path);
    if (!original) return original.status();
    shot.original = std::move(*original);
  }
  shot.channel = std::move(order.channel);
  shot.entry = std::move(entry);
  shot.png = std::move(png);
  return ctx.store->add_entry(std::move(shot));
}

}  // namespace

Result<Entry> store_shot_now(BrokerContext& ctx, ShotOrder order) {
  Result<Entry> stored = store_order(ctx, std::move(order));
  // The order's buffers are freed by now: the memory-return task counts its quiet from here.
  ctx.memory_return.work_ended();
  return stored;
}
