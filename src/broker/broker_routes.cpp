#include "broker/broker_routes.h"

#include "common/env_names.h"
#include "http/origin_check.h"
#include "desktop/outside_tools.h"
#include "desktop/webview_opener.h"
#include "broker/canvas_routes.h"
#include "broker/editor_routes.h"
#include "broker/inject_route.h"
#include "broker/page_routes.h"
#include "broker/paste_route.h"
#include "broker/prefs_routes.h"
#include "broker/presence_routes.h"
#include "broker/shot_routes.h"
#include "broker/small_routes.h"
#include "broker/ws_routes.h"

Router<BrokerContext> build_router() {
  Router<BrokerContext> router;
  router.add(http::verb::get, "/", redirect_root, Origins::any);
  router.add(http::verb::get, "/log/{channel}", redirect_log_channel, Origins::any);
  add_page_routes(router);
  router.add(http::verb::post, "/api/log", log_line);
  router.add(http::verb::get, "/prompt", serve_prompt, Origins::any);
  router.add(http::verb::get, "/health", report_health, Origins::any);
  add_shot_routes(router);
  add_inject_routes(router);
  add_paste_routes(router);
  add_prefs_routes(router);
  add_presence_routes(router);
  add_ws_routes(router);
  add_canvas_routes(router);
  add_editor_routes(router);
  return router;
}

std::optional<std::string> editor_proxy_origin(std::uint16_t port) {
  const std::optional<std::string> tmpl = env_text(PROXY_URI_ENV);
  if (!tmpl) return std::nullopt;
  std::string origin = url_origin(fill_port_template(*tmpl, std::to_string(port)));
  if (origin.empty()) return std::nullopt;
  return origin;
}

std::shared_ptr<const HttpSite> broker_site(const Router<BrokerContext>& router,
                                            std::shared_ptr<BrokerContext> ctx) {
  auto site = std::make_shared<HttpSite>();
  site->own_pages.hosts = machine_host_names();
  if (auto proxied = editor_proxy_origin(ctx->port)) {
    site->own_pages.origins.push_back(*proxied);
    site->own_pages.hosts.push_back(url_host(*proxied));
  }
  site->routes = router.bind(std::move(ctx));
  return site;
}
