#include "desktop/canvas_jobs.h"

#include "common/refusal_json.h"
#include "desktop/outside_tools.h"
#include "desktop/webview_opener.h"
#include "desktop/zov_tabs.h"

using json = nlohmann::json;

namespace {

bool holds(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

json not_ready(std::string_view reason, std::string_view error) {
  std::string hint;
  if (reason == "no-kevo-desktop") {
    hint = "zov needs Kevo Desktop. Install it on your computer from " +
           std::string(KEVO_DESKTOP_INSTALL_PAGE) +
           " - the zov bridge is a default bridge that auto-installs right after it.";
  } else if (reason == "probe-failed") {
    hint = "Could not probe zov: " + std::string(error);
  } else if (reason == "multiple-desktops") {
    hint = "More than one Kevo Desktop is connected. Set VISTREL_KD_TARGET=<desktop name> where the "
           "broker runs.";
  } else if (reason == "desktop-not-connected") {
    hint = "Kevo Desktop is installed but not connected right now. Launch it on your computer and it "
           "links to this container automatically.";
  } else {
    hint = "Kevo Desktop is here but the zov bridge is not ready yet (it auto-installs on first use). "
           "Give it a moment, or run: kevo-desktop browser_prewarm";
  }
  return json{{"available", false}, {"reason", std::string(reason)}, {"hint", std::move(hint)}};
}

json readiness_from_text(std::string_view text) {
  if (holds(text, "ambiguous_target")) return not_ready("multiple-desktops");
  if (holds(text, "\"ready\": true") || holds(text, "\"ready\":true") || holds(text, "\"ok\": true")) {
    return json{{"available", true}};
  }
  if (holds(text, "No clients") || holds(text, "not connected") || holds(text, "no desktop")) {
    return not_ready("desktop-not-connected");
  }
  return not_ready("zov-not-ready");
}

namespace {

json probe_tools() {
  // Whether the bridge starts at all; what it prints is not looked at.
  if (!run_tool({"kevo-desktop", "--version"}).started) return not_ready("no-kevo-desktop");
  const ToolRun readiness = run_desktop_bridge("browser_readiness", "{}");
  if (!readiness.started) return not_ready("probe-failed", readiness.text);
  return readiness_from_text(readiness.text);
}

}  // namespace

std::optional<json> cached_readiness(ReadinessCache& cache,
                                     std::chrono::steady_clock::time_point (*now)()) {
  std::lock_guard lock(cache.mu);
  if (!cache.entry) return std::nullopt;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now() - cache.entry->first);
  if (age.count() < 0 || age.count() >= READINESS_CACHE_SECS) return std::nullopt;
  return cache.entry->second;
}

json probe_zov_readiness(ReadinessCache& cache, std::chrono::steady_clock::time_point (*now)()) {
  if (std::optional<json> kept = cached_readiness(cache, now)) return std::move(*kept);
  json answer = probe_tools();
  std::lock_guard lock(cache.mu);
  cache.entry.emplace(now(), answer);
  return answer;
}

json run_canvas_open_command(std::string_view program, std::string_view channel, std::string_view to,
                             std::uint16_t port) {
  Result<ProgramRun> run =
      run_program(self_open_argv(program, channel, to == "zov", port), ProgramIo::Collect);
  if (!run) return refusal_json(run.error());
  return json{{"ok", run->success()}, {"detail", run->text()}};
}

void close_other_canvas(std::string_view channel, std::string_view to) {
  if (to == "zov") {
    run_tool_quiet(workspace_argv({"workspace", "remove-tab", "--name", channel_tab_name(channel)}));
  } else {
    (void)close_zov_viewer_tab();
  }
}

json run_canvas_close_command(std::string_view surface) {
  if (surface == "webview") {
    const std::vector<std::string> remove =
        workspace_argv({"workspace", "remove-tab", "--name", std::string(DEFAULT_TAB_NAME)});
    const ToolRun first = run_tool(remove);
    bool ok = first.ok && !holds(first.out, "\"error\"");
    if (!ok && holds(first.started ? first.text : std::string(), "Cannot remove all tabs")) {
      std::vector<std::string> all = remove;
      all.insert(all.end(), {"--mode", "all"});
      ok = run_tool_quiet(all);
    }
    return json{{"ok", ok}, {"surface", "webview"}};
  }
  if (surface == "zov") return json{{"ok", close_zov_viewer_tab()}, {"surface", "zov"}};
  return refusal_json("surface must be webview|zov");
}
