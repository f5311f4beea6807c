#include "open/inject_jobs.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "common/console.h"
#include "common/status.h"
#include "common/thread_name.h"
#include "store/env_number.h"
#include "store/viewer_summary.h"
#include "open/outside_tools.h"
#include "open/webview_opener.h"

namespace {

/// The zov force-open's own lines carry no time stamp, unlike the broker's other lines.
void job_line(const std::string& line) { write_stdout_line(line); }

/// VISTREL_ZOV_RETRY_N must also fit 32 bits.
std::optional<std::uint32_t> env_u32(const char* name) {
  auto v = env_u64(name);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

void SurfacingGates::launch_detached(std::function<void()> job) {
  try {
    std::thread([job = std::move(job)] {
      name_this_thread("vistrel-job");
      try {
        job();
      } catch (...) {
        // A job reports by printing only: a failure ends it with one line.
        console_event("ERROR: a surfacing job failed: " + current_exception_text());
      }
    }).detach();
  } catch (const std::exception& e) {
    // No thread to be had (resource limits): the shot is stored and answered all the same.
    console_event(std::string("WARN: could not start a surfacing job: ") + e.what());
  }
}

double webview_ratio(std::uint8_t webview_width) {
  return std::clamp(static_cast<double>(webview_width) / 100.0, WEBVIEW_RATIO_MIN, WEBVIEW_RATIO_MAX);
}

ZovRetries zov_retries_from_env() {
  ZovRetries r;
  if (auto n = env_u32("VISTREL_ZOV_RETRY_N")) r.attempts = *n;
  if (auto secs = env_u64("VISTREL_ZOV_RETRY_SECS")) r.pause_secs = *secs;
  return r;
}

bool webview_force_open_possible() { return env_text(PROXY_URI_ENV).has_value(); }

void start_surfacing_jobs(const std::string& channel, const std::vector<Viewer>& viewers,
                          bool update_alerts, std::uint8_t webview_width, const std::string& canvas,
                          std::uint16_t port, const SurfacingGates& gates) {
  if (update_alerts) {
    for (const std::string& session : collect_zov_sessions(viewers)) {
      if (gates.cooldown_ok("zovflash:" + session, ZOV_FLASH_COOLDOWN_SECS)) {
        gates.launch([job = ZovFlashJob{session}] { flash_zov_window(job); });
      }
    }
  }
  const double ratio = webview_ratio(webview_width);

  const bool webview_watching = std::any_of(viewers.begin(), viewers.end(),
                                            [](const Viewer& v) { return v.surface == "webview"; });
  if (webview_watching) {
    if (gates.cooldown_ok("fwd:" + channel, WEBVIEW_FORWARD_COOLDOWN_SECS)) {
      gates.launch([job = WebviewForwardJob{update_alerts}] { pull_webview_forward(job); });
    }
    return;
  }
  if (!viewers.empty() || env_text("VISTREL_NO_FORCE_OPEN")) return;

  console_event("DECISION force-open '" + channel + "' canvas=" + canvas + " (nobody watching)");
  if (is_zov_surface(canvas)) {
    if (gates.cooldown_ok("openzov:" + channel, ZOV_FORCE_OPEN_COOLDOWN_SECS)) {
      gates.launch([job = ZovForceOpenJob{channel, ratio, port, gates.program}] { zov_force_open_with_retries(job); });
    }
  } else if (webview_force_open_possible() &&
             gates.cooldown_ok("open:" + channel, WEBVIEW_FORCE_OPEN_COOLDOWN_SECS)) {
    gates.launch([job = WebviewOpenJob{channel, ratio, port}] { force_open_webview(job); });
  }
}

void flash_zov_window(const ZovFlashJob& job) {
  run_tool_quiet(desktop_bridge_argv("browser_alert_window", alert_window_arg(job.session)));
}

void pull_webview_forward(const WebviewForwardJob& job) {
  const std::string tab(DEFAULT_TAB_NAME);
  const ToolRun forward = run_tool(workspace_argv({"workspace", "active-tab", "--name", tab}));
  const bool hit = forward.ok && forward.out.find("204") != std::string::npos;
  if (hit && job.alerts) {
    run_tool_quiet(workspace_argv({"alert", "set", "--name", tab, "-d", std::string(TAB_ALERT_MS)}));
  }
}

void zov_force_open_with_retries(const ZovForceOpenJob& job) {
  const ZovRetries retries = zov_retries_from_env();
  const std::string& ch = job.channel;
  for (std::uint32_t i = 1; i <= retries.attempts; ++i) {
    if (run_tool_quiet(self_open_argv(job.program, ch, true, job.port))) {
      if (i > 1) {
        job_line("OK: zov force-open for '" + ch + "' succeeded on attempt " + std::to_string(i) +
                 " (Kevo Desktop is back).");
      }
      return;
    }
    const bool last = i == retries.attempts;
    job_line("WARN: zov force-open for '" + ch + "' attempt " + std::to_string(i) + "/" +
             std::to_string(retries.attempts) + " failed (Kevo Desktop offline / reconnecting?)" +
             (last ? std::string() : " - retrying in " + std::to_string(retries.pause_secs) + "s"));
    // Any count of seconds is accepted; a pause past 68 years sleeps that long instead.
    if (!last) std::this_thread::sleep_for(std::chrono::seconds(std::min<std::uint64_t>(retries.pause_secs, INT32_MAX)));
  }
  console_event("WARN: zov never came up for '" + ch +
                "' - falling back to a webview so the shots aren't invisible (no choice recorded).");
  open_webview_canvas(ch, std::nullopt, std::nullopt, job.ratio, job.port);
}

void force_open_webview(const WebviewOpenJob& job) {
  open_webview_canvas(job.channel, std::nullopt, std::nullopt, job.ratio, job.port);
}
