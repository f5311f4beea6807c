#pragma once
// The blocking jobs behind the canvas routes: opening a canvas by running this
// executable's `open`, probing whether a zov canvas can open at all (answer kept for
// 120 s), and closing a canvas. Each runs on the tool pool and returns the JSON value
// the route answers.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

/// The zov readiness probe's last answer and the instant it was stored; the lock is held
/// only to read or replace the entry, never while the probe runs.
struct ReadinessCache {
  std::mutex mu;
  std::optional<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> entry;
};

/// How long a readiness answer is reused, in whole seconds of age.
inline constexpr std::int64_t READINESS_CACHE_SECS = 120;

/// Where Kevo Desktop's installation is explained, for the "no-kevo-desktop" hint.
inline constexpr std::string_view KEVO_DESKTOP_INSTALL_PAGE = "the Kevo Desktop download page";

/// The readiness answer from the bridge's `browser_readiness` text (standard output then
/// standard error): {"available":true} or {"available":false,"reason":...,"hint":...}.
nlohmann::json readiness_from_text(std::string_view text);

/// The readiness answer for a reason code and, for "probe-failed", the start error.
nlohmann::json not_ready(std::string_view reason, std::string_view error = {});

/// The stored readiness answer while it is younger than 120 s; nothing otherwise.
std::optional<nlohmann::json> cached_readiness(
    ReadinessCache& cache,
    std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now);

/// Whether zov can open now: the stored answer while it is younger than 120 s, else a new
/// probe of `kevo-desktop` whose answer (failures included) is stored with `now()` after it.
nlohmann::json probe_zov_readiness(
    ReadinessCache& cache,
    std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now);

/// Runs `PROGRAM open -c CHANNEL --zov|--skinny --port PORT` and answers {"detail":
/// out+err,"ok":exit 0}, or {"error":start failure,"ok":false}.
nlohmann::json run_canvas_open_command(std::string_view program, std::string_view channel,
                                       std::string_view to, std::uint16_t port);

/// Closes the canvas a switch to `to` leaves: the channel's "Shots: {channel}" webview
/// tab for "zov", else the zov viewer tab. The outcome is dropped.
void close_other_canvas(std::string_view channel, std::string_view to);

/// Closes the "Vistrel" webview tab or the zov viewer tab: {"ok":...,"surface":...}, or
/// {"error":"surface must be webview|zov","ok":false} for any other surface.
nlohmann::json run_canvas_close_command(std::string_view surface);
