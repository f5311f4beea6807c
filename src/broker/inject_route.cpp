#include "broker/inject_route.h"

#include "images/data_url.h"
#include "images/png_meta.h"
#include "images/png_resize.h"
#include "store/entries.h"
#include "store/paths.h"
#include "store/server_state.h"
#include "store/shot_names.h"
#include "http/extract.h"
#include "http/route_table.h"
#include "open/inject_jobs.h"
#include "broker/gates.h"
#include "broker/inject_decision.h"
#include "broker/inject_naming.h"
#include "broker/inject_popups.h"

namespace asio = boost::asio;

namespace {

InjectFailure failure(http::status status, std::string message) {
  return InjectFailure{status, std::move(message)};
}

// The image as it is stored, with the original size when it was shrunk here.
struct StoredImage {
  std::string png;
  PngSize size;
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
};

std::variant<StoredImage, InjectFailure> prepare_image(InjectRequest& request) {
  auto decoded = decode_data_url(request.image);
  if (!decoded) return failure(http::status::bad_request, decoded.error());
  StoredImage image;
  image.png = std::move(decoded->bytes);
  image.size = png_dimensions(image.png);
  if (image.size.w <= SHOT_RESIZE_TRIGGER && image.size.h <= SHOT_RESIZE_TRIGGER) {
    image.orig_w = request.orig_w;
    image.orig_h = request.orig_h;
    return image;
  }
  auto resized = resize_png(image.png, SHOT_MAX_SIDE);
  if (!resized) return failure(http::status::internal_server_error, resized.error());
  image.orig_w = image.size.w;
  image.orig_h = image.size.h;
  if (resized->png) image.png = std::move(*resized->png);
  image.size = PngSize{resized->w, resized->h};
  return image;
}

}  // namespace

asio::awaitable<InjectOutcome> inject_and_surface(ServerState& state, InjectRequest request) {
  // Names from outside stay one component below the data directory.
  if (!is_safe_component(request.channel)) {
    co_return failure(http::status::bad_request, "Invalid channel name");
  }
  // A ".json" name would have its own sidecar written over the image.
  if (request.filename && (!is_safe_component(*request.filename) ||
                           sidecar_path(*request.filename) == std::filesystem::path(*request.filename))) {
    co_return failure(http::status::bad_request, "Invalid file name");
  }
  auto prepared = prepare_image(request);
  if (auto* refused = std::get_if<InjectFailure>(&prepared)) co_return std::move(*refused);
  StoredImage& image = std::get<StoredImage>(prepared);

  AppState& store = *state.store;
  const std::filesystem::path channel_dir = store.data_dir() / request.channel;
  std::string wanted = request.filename ? std::move(*request.filename)
                                        : shot_file_name(request.description);
  std::string name = reserve_shot_name(channel_dir, wanted);
  std::string source = request.source ? std::move(*request.source) : std::string(DEFAULT_SOURCE);

  std::optional<nlohmann::json> popups;
  if (request.popups) popups = store_child_windows(*request.popups, channel_dir, name);
  const bool has_extras = request.meta.has_value() || popups.has_value();

  NewShot shot;
  shot.channel = request.channel;
  shot.png = std::move(image.png);
  shot.filename = std::move(name);
  shot.description = std::move(request.description);
  shot.source = source;
  shot.thread = std::move(request.thread);
  shot.context = std::move(request.context);
  shot.original_path = std::move(request.orig_path);
  shot.orig_w = image.orig_w;
  shot.orig_h = image.orig_h;
  shot.meta = std::move(request.meta);
  shot.popups = std::move(popups);
  shot.w = image.size.w;
  shot.h = image.size.h;
  Entry entry = store.add_entry(std::move(shot));

  std::vector<Viewer> viewers = store.viewers_for(request.channel);
  AppPrefs prefs = store.get_prefs();
  SurfacingFacts facts{request.channel,         viewers,
                       prefs.update_alerts,     force_open_allowed(),
                       choose_canvas(store, request.channel, prefs),
                       webview_force_open_possible(), prefs.webview_width};
  nlohmann::json surfacing = decide_surfacing(facts);
  start_surfacing_jobs(request.channel, viewers, prefs.update_alerts, prefs.webview_width,
                       facts.canvas, state.port, SurfacingGates{cooldown_ok, state.self_program});

  InjectResponse response = response_for_entry(entry, count_viewers(viewers));
  response.surfacing = std::move(surfacing);
  response.hints = choose_hints(HintFacts{request.channel, entry.id, std::move(source), has_extras,
                                          std::move(viewers), forced_opening_text(facts)});
  co_return response;
}

asio::awaitable<Response> post_shots(ServerState& state, Request& req) {
  auto body = extract_json<InjectRequest>(req);
  if (!body) co_return body.take_rejection();
  InjectOutcome outcome = co_await inject_and_surface(state, std::move(body.value()));
  co_return write_inject_response(outcome);
}

void add_inject_routes(Router& router) {
  router.add(http::verb::post, "/api/shots", post_shots);
}
