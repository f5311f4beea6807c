#include "broker/paste_route.h"

#include "images/data_url.h"
#include "images/png_meta.h"
#include "images/png_resize.h"
#include "store/paths.h"
#include "store/server_state.h"
#include "store/shot_names.h"
#include "http/extract.h"
#include "http/route_table.h"
#include "broker/inject_naming.h"
#include "broker/inject_route.h"

namespace asio = boost::asio;

std::uint64_t rounded_kb(std::uint64_t bytes) {
  std::uint64_t kb = bytes / 1024;
  std::uint64_t rest = bytes % 1024;
  if (rest > 512 || (rest == 512 && kb % 2 == 1)) ++kb;
  return kb;
}

std::string paste_description(const PastedImage& original, const PastedImage& stored) {
  auto size = [](const PastedImage& i) {
    return std::to_string(i.w) + "x" + std::to_string(i.h) + ", " +
           std::to_string(rounded_kb(i.bytes)) + " KB";
  };
  bool shrunk = original.w != stored.w || original.h != stored.h;
  if (!shrunk) return "Clipboard paste (" + size(stored) + ")";
  return "Clipboard paste (resized from " + size(original) + " to " + size(stored) + ")";
}

InjectOutcome store_paste(ServerState& state, PasteRequest request) {
  if (!is_safe_component(request.channel)) {
    return InjectFailure{http::status::bad_request, "Invalid channel name"};
  }
  auto decoded = decode_data_url(request.dataUrl);
  if (!decoded) return InjectFailure{http::status::bad_request, decoded.error()};
  std::string data = std::move(decoded->bytes);
  const PngSize before = png_dimensions(data);
  const PastedImage original{before.w, before.h, data.size()};

  auto resized = resize_png(data, SHOT_MAX_SIDE);
  if (!resized) return InjectFailure{http::status::internal_server_error, resized.error()};
  if (resized->png) data = std::move(*resized->png);
  const PastedImage stored{resized->w, resized->h, data.size()};
  const bool shrunk = stored.w != original.w || stored.h != original.h;

  std::string description = request.description ? std::move(*request.description)
                                                 : paste_description(original, stored);
  AppState& store = *state.store;
  NewShot shot;
  shot.channel = request.channel;
  shot.filename = reserve_shot_name(store.data_dir() / request.channel,
                                    shot_file_name(description));
  shot.png = std::move(data);
  shot.description = std::move(description);
  shot.source = std::string(PASTE_SOURCE);
  if (shrunk) {
    shot.orig_w = original.w;
    shot.orig_h = original.h;
  }
  shot.w = stored.w;
  shot.h = stored.h;
  Entry entry = store.add_entry(std::move(shot));
  return response_for_entry(entry, count_viewers(store.viewers_for(request.channel)));
}

asio::awaitable<Response> paste_shot(ServerState& state, Request& req) {
  auto body = extract_json<PasteRequest>(req);
  if (!body) co_return body.take_rejection();
  co_return write_inject_response(store_paste(state, std::move(body.value())));
}

void add_paste_routes(Router& router) {
  router.add(http::verb::post, "/api/paste", paste_shot);
}
