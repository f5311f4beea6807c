#pragma once
// The jobs that carry an inject's surfacing decision out: the zov taskbar flash, pulling
// the webview tab forward, and forcing a canvas open when nobody watches. Each runs as a
// background job of the tool pool, behind its cooldown key; the inject answer never waits
// for them and learns nothing of their outcome. With the tool pool full a job is dropped:
// a flash or a forced opening that comes late is of no use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_state.h"

inline constexpr std::uint64_t ZOV_FLASH_COOLDOWN_SECS = 8;
inline constexpr std::uint64_t WEBVIEW_FORWARD_COOLDOWN_SECS = 2;
inline constexpr std::uint64_t ZOV_FORCE_OPEN_COOLDOWN_SECS = 240;
inline constexpr std::uint64_t WEBVIEW_FORCE_OPEN_COOLDOWN_SECS = 60;
inline constexpr double WEBVIEW_RATIO_MIN = 0.1;
inline constexpr double WEBVIEW_RATIO_MAX = 0.5;
inline constexpr std::uint32_t DEFAULT_ZOV_RETRY_N = 6;
inline constexpr std::uint64_t DEFAULT_ZOV_RETRY_SECS = 20;

/// Flash the zov window whose page reported `session`.
struct ZovFlashJob {
  std::string session;
};
/// Bring the "Vistrel" webview tab forward, with the alert when `alerts`.
struct WebviewForwardJob {
  bool alerts = true;
};
/// Open the zov canvas of `channel`, with retries, falling back to a webview.
struct ZovForceOpenJob {
  std::string channel;
  double ratio = 0.2;
  std::uint16_t port = 0;
  std::string program;  ///< the executable run as `open`
};
/// Open the webview canvas of `channel` on the broker of `port`.
struct WebviewOpenJob {
  std::string channel;
  double ratio = 0.2;
  std::uint16_t port = 0;
};

/// What the jobs need from the broker: its cooldown gate, the executable it runs as
/// `open`, and where a job runs, off the threads that serve HTTP and WebSocket.
struct SurfacingGates {
  /// True when the side effect behind `key` may fire now (and records that it did).
  std::function<bool(const std::string& key, std::uint64_t secs)> cooldown_ok;
  std::string program = "kevo-vistrel";
  /// Starts a job off the network threads and leaves it: the broker starts it as a
  /// background job of the tool pool (tests record). False when there was no room for it.
  std::function<bool(std::function<void()> job)> launch;

  /// Starts `job` through `launch`; a job that finds no room is not run, and one console
  /// line says so.
  void start(std::function<void()> job) const;
};

/// `webview_width` percent as a share of the workspace, from 0.1 to 0.5.
double webview_ratio(std::uint8_t webview_width);

/// How the zov force-open retries: VISTREL_ZOV_RETRY_N attempts, VISTREL_ZOV_RETRY_SECS
/// apart, each read as "+"-optional digits, else 6 and 20.
struct ZovRetries {
  std::uint32_t attempts = DEFAULT_ZOV_RETRY_N;
  std::uint64_t pause_secs = DEFAULT_ZOV_RETRY_SECS;
};
ZovRetries zov_retries_from_env();

/// Whether a webview can be forced open now (VSCODE_PROXY_URI set); without it the
/// webview force-open never starts.
bool webview_force_open_possible();

/// Applies the cooldowns, prints the force-open DECISION line and starts one job per
/// effect. Synchronous and quick.
void start_surfacing_jobs(const std::string& channel, const std::vector<Viewer>& viewers,
                          bool update_alerts, std::uint8_t webview_width, const std::string& canvas,
                          std::uint16_t port, const SurfacingGates& gates);

/// The job bodies.
void flash_zov_window(const ZovFlashJob& job);
void pull_webview_forward(const WebviewForwardJob& job);
void zov_force_open_with_retries(const ZovForceOpenJob& job);
void force_open_webview(const WebviewOpenJob& job);
