#include "broker/page_routes.h"

#include "common/embedded_assets.h"
#include "common/version.h"

namespace asio = boost::asio;

namespace {

// `text` with its first `from` replaced by `to`; unchanged when there is none.
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

Response asset_answer(std::string body, std::string_view content_type,
                      std::string_view cache_control) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, content_type);
  res.set(http::field::cache_control, cache_control);
  res.body() = std::move(body);
  return res;
}

}  // namespace

std::string_view viewer_page_html() { return embedded_asset("viewer.html"); }

std::string_view favicon_svg() { return embedded_asset("favicon.svg"); }

std::string stamp_viewer_page(std::string_view page, std::string_view version) {
  return replace_first(replace_first(std::string(page), "<head>", BASE_HREF_SCRIPT),
                       VERSION_PLACEHOLDER, version);
}

Response serve_viewer_page(BrokerContext&, Request&) {
  return asset_answer(stamp_viewer_page(viewer_page_html(), VISTREL_VERSION),
                         "text/html; charset=utf-8", "no-cache");
}

Response serve_favicon(BrokerContext&, Request&) {
  return asset_answer(std::string(favicon_svg()), "image/svg+xml", "public, max-age=86400");
}

void add_page_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/log/", serve_viewer_page, Origins::any);
  router.add(http::verb::get, "/log/{channel}/", serve_viewer_page, Origins::any);
  router.add(http::verb::get, "/favicon.svg", serve_favicon, Origins::any);
  router.add(http::verb::get, "/log/{channel}/favicon.svg", serve_favicon, Origins::any);
}
