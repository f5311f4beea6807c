#include "broker/inject_decision.h"

#include <array>
#include <cstdlib>

#include "common/utf8.h"
#include "store/viewer_summary.h"
#include "desktop/webview_opener.h"

namespace {

struct Hint {
  std::string_view key_prefix;
  std::uint32_t budget;
  std::string_view text;  // "{channel}" stands for the channel name
};

// In rule order: new channel, child windows, zov session, dual surface, canvas.
constexpr std::array<Hint, 5> kHints{{
    {"teach:new-channel:", 1,
     R"hint(mini-skill [surfacing]: first shot in '{channel}'. To open a viewer use PLAIN `vistrel open -c {channel}` - it follows the human's default canvas (webview or zov); only pass --skinny/--zov when the human explicitly asked for that canvas. I auto-open a 20% webview when nobody is watching, pull the channel's tab to the front with an orange alert on updates, and flash zov taskbars — never foreground anything yourself. Gate on visibility with `vistrel viewers -c {channel}` (exit 0=on-screen, 4=backgrounded, 3=nobody); see every channel with `vistrel channels`.)hint"},
    {"teach:meta:", 2,
     R"hint(mini-skill [child-windows]: this source looks like an Kevo Desktop window capture. KD returns the window's CHILD WINDOWS (owned dropdowns/dialogs, `screenshots[]`/`ownedPopupCount`) + coordMap in the SAME response — pass that whole JSON via `--meta` and they all render inline on this card, and the original resolution comes free.)hint"},
    {"teach:zov-session:", 2,
     R"hint(mini-skill [surfacing]: a zov viewer is watching WITHOUT a ?session= handle, so I cannot flash its taskbar for you. Open zov viewers with `?surface=zov&session=<zov sessionId>` and I flash that window orange automatically on every update.)hint"},
    {"teach:dual-surface:", 3,
     R"hint(you are showing '{channel}' on TWO surfaces at once (webview + zov). Did you mean to? Most users just want one surface. If you picked zov, close the webview and stop sending to it: `vistrel open -c {channel} --zov --swap` (or `kevo-cli tessaril workspace remove-tab --name "Shots: {channel}"`). The broker then stops pulling the webview tab forward on updates.)hint"},
    {"teach:canvas:", 2,
     R"hint(mini-skill [surfacing]: '{channel}' is only being watched in the SKINNY webview. If the human wants to inspect images full-size (zoom in the skinny panel can't get bigger than the panel), switch canvases: `vistrel open -c {channel} --zov` opens the full-browser zov window (one shared window, a tab per channel, taskbar flashes orange on updates). Add `--swap` to close the webview tab so zov becomes the channel's canvas.)hint"},
}};

std::string fill_channel(std::string_view text, std::string_view channel) {
  constexpr std::string_view placeholder = "{channel}";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(placeholder, from)) != std::string_view::npos;) {
    out.append(text.substr(from, at - from)).append(channel);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

bool any_surface(const std::vector<Viewer>& viewers, std::string_view surface) {
  for (const Viewer& v : viewers) {
    if (v.surface == surface) return true;
  }
  return false;
}

// The conditions of the hints, in the order of kHints.
std::array<bool, 5> hint_conditions(const HintFacts& f) {
  bool webview = any_surface(f.viewers, "webview");
  bool zov = false;
  bool zov_without_session = false;
  bool all_webview = !f.viewers.empty();
  for (const Viewer& v : f.viewers) {
    if (is_zov_surface(v.surface)) {
      zov = true;
      if (!v.session) zov_without_session = true;
    }
    if (v.surface != "webview") all_webview = false;
  }
  return {
      f.id == 1,
      f.source.find("desktop_screenshot") != std::string::npos && !f.has_extras,
      zov_without_session,
      webview && zov,
      all_webview,
  };
}

}  // namespace

bool force_open_allowed() {
  const char* value = std::getenv(NO_FORCE_OPEN_ENV);
  return value == nullptr || !is_valid_utf8(value);
}

std::string choose_canvas(const AppState& store, const std::string& channel,
                          const AppPrefs& prefs) {
  if (auto app = store.get_canvas_note("_app")) return *app;
  if (auto note = store.get_canvas_note(channel)) return *note;
  return prefs.default_canvas;
}

nlohmann::json decide_surfacing(const SurfacingFacts& facts) {
  nlohmann::json actions = nlohmann::json::array();
  std::set<std::string> sessions = collect_zov_sessions(facts.viewers);
  if (!sessions.empty() && facts.update_alerts) {
    actions.push_back({{"action", "zov_flash"},
                       {"cue", "orange taskbar flash"},
                       {"sessions", sessions}});
  }
  if (any_surface(facts.viewers, "webview")) {
    actions.push_back({{"action", "webview_surface"},
                       {"cue", facts.update_alerts ? "tab pulled to front + orange alert"
                                                   : "tab pulled to front (update alerts off)"},
                       {"tab", channel_tab_name(facts.channel)}});
  } else if (facts.viewers.empty() && facts.force_open_allowed) {
    actions.push_back({{"action", "force_open"},
                       {"canvas", facts.canvas},
                       {"layout", is_zov_surface(facts.canvas) ? "tab in the shared zov window"
                                                               : "slim 20% right-side webview"}});
  }
  return nlohmann::json{{"actions", std::move(actions)}};
}

std::vector<std::string> choose_hints(const HintFacts& facts, const HintBudget& budget) {
  std::vector<std::string> hints;
  std::array<bool, 5> holds = hint_conditions(facts);
  for (std::size_t i = 0; i < kHints.size(); ++i) {
    if (!holds[i]) continue;
    const Hint& hint = kHints[i];
    if (budget(std::string(hint.key_prefix) + facts.channel, hint.budget)) {
      hints.push_back(fill_channel(hint.text, facts.channel));
    }
  }
  return hints;
}
