#pragma once
// The choice `open` makes before it hands over to the canvas openers.

#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_command.h"

/// The webview's share of the workspace when nothing else gives one.
inline constexpr double OPEN_DEFAULT_RATIO = 0.2;
/// Bounds of a share taken from the webview_width preference, and its divisor.
inline constexpr double OPEN_RATIO_MIN = 0.1;
inline constexpr double OPEN_RATIO_MAX = 0.5;
inline constexpr double OPEN_PERCENT_DIVISOR = 100.0;

/// Which canvas, why, and the webview's share of the workspace width.
struct OpenChoice {
  bool zov = false;
  std::string reason;  ///< "--zov", "explicit webview" or "followed default"
  double ratio = OPEN_DEFAULT_RATIO;
};

/// The choice from the flags and the broker's "/api/prefs" answer (null when there was
/// none): --zov wins, then --skinny/--webview, then default_canvas "zov" exactly; the
/// ratio is --ratio unchanged, else webview_width / 100 within 0.1..0.5, else 0.2.
OpenChoice choose_open_canvas(const OpenArgs& args, const nlohmann::json* prefs);
