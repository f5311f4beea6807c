// `open`: puts a channel's viewer in front of the human as a canvas, chosen from the
// flags or the human's default_canvas preference, and tells the broker's console why.
#include "cli/cmd_open.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "desktop/webview_opener.h"
#include "desktop/zov_opener.h"
#include "desktop/zov_tabs.h"
#include "cli/broker_client.h"
#include "cli/commands.h"

using json = nlohmann::json;

OpenChoice choose_open_canvas(const OpenArgs& args, const json* prefs) {
  OpenChoice choice;
  std::string default_canvas = "webview";
  if (prefs && prefs->is_object()) {
    auto it = prefs->find("default_canvas");
    if (it != prefs->end() && it->is_string()) default_canvas = it->get<std::string>();
  }
  if (args.zov) {
    choice.zov = true;
    choice.reason = "--zov";
  } else if (args.skinny || args.webview) {
    choice.reason = "explicit webview";
  } else {
    choice.zov = default_canvas == "zov";
    choice.reason = "followed default";
  }

  if (args.ratio) {
    choice.ratio = *args.ratio;
  } else if (prefs && prefs->is_object()) {
    auto it = prefs->find("webview_width");
    if (it != prefs->end() && it->is_number_unsigned()) {
      const double share = static_cast<double>(it->get<std::uint64_t>()) / OPEN_PERCENT_DIVISOR;
      choice.ratio = std::clamp(share, OPEN_RATIO_MIN, OPEN_RATIO_MAX);
    }
  }
  return choice;
}

int cmd_open(const OpenArgs& args) {
  Result<json> prefs = broker_get(args.port, "/api/prefs");
  const OpenChoice choice = choose_open_canvas(args, prefs ? &prefs.value() : nullptr);
  (void)broker_post_json(args.port, "/api/log",
                         json{{"line", "CLI open '" + args.channel + "' canvas=" +
                                           (choice.zov ? "zov" : "webview") + " (" + choice.reason + ")"}});
  if (choice.zov) return open_zov_canvas(args.channel, args.port, args.swap);

  open_webview_canvas(args.channel, args.name, args.icon, choice.ratio, args.port);
  if (args.swap && close_zov_viewer_tab()) {
    cli_ok("closed the zov tab for '" + args.channel + "' - webview is now this channel's canvas.");
  }
  cli_hint("Skinny webview too small for the human to inspect images? `vistrel open -c <ch> --zov` opens the "
           "full-browser zov canvas (add --swap to close the webview tab). Zoom there uses nearly the whole "
           "screen.");
  return 0;
}
