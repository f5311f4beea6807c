#include "server/broker_routes.h"

#include "server/inject_route.h"
#include "server/paste_route.h"
#include "server/prefs_routes.h"
#include "server/presence_routes.h"
#include "server/shot_routes.h"
#include "server/small_routes.h"
#include "server/ws_routes.h"

Router build_router() {
  Router router;
  router.add(http::verb::get, "/", redirect_root);
  router.add(http::verb::get, "/log/{channel}", redirect_log_channel);
  router.add(http::verb::post, "/api/log", log_line);
  router.add(http::verb::get, "/prompt", serve_prompt);
  router.add(http::verb::get, "/health", report_health);
  add_shot_routes(router);
  add_inject_routes(router);
  add_paste_routes(router);
  add_prefs_routes(router);
  add_presence_routes(router);
  add_ws_routes(router);
  return router;
}
