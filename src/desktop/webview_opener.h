#pragma once
// Docks a channel's viewer page as a slim webview panel in the tessaril workspace
// through `kevo-cli tessaril`, and the viewer addresses both canvases load.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/env_names.h"
#include "desktop/outside_tools.h"

/// The webview tab's name and icon when the caller gives none.
inline constexpr std::string_view DEFAULT_TAB_NAME = "Vistrel";
inline constexpr std::string_view DEFAULT_TAB_ICON = "mdi:camera-burst";
inline constexpr std::string_view WEBVIEW_PANEL_TYPE = "kevo/a1b2c3d4-0031-4000-a000-000000000031";
/// How long the tab's orange highlight lasts.
inline constexpr std::string_view TAB_ALERT_MS = "6000";

/// `tmpl` with every "{{port}}" replaced by `port`.
std::string fill_port_template(std::string_view tmpl, std::string_view port);

/// `channel` made safe as a query value: bytes other than letters, digits, "-._~" and
/// UTF-8 sequences are percent-encoded, so "a&b" stays one value.
std::string query_value(std::string_view channel);

/// The webview's address: BASE + "log/?surface=webview&channel=" + the channel.
std::string webview_viewer_url(std::string_view base, std::string_view channel);
/// The zov tab's address: BASE + "log/?surface=zov&session=vistrel&channel=" + the channel.
std::string zov_viewer_url(std::string_view base, std::string_view channel);

/// The webview tab's name for a channel: "Shots: {channel}".
std::string channel_tab_name(std::string_view channel);

/// Prints what a split or open-or-refresh run did; on success brings the tab forward and
/// gives it the orange highlight (both best effort).
void report_webview_open(const ToolRun& run, std::string_view name, std::string_view channel,
                         std::string_view url);

/// Opens (or refreshes) the channel's webview panel taking `ratio` of the workspace width.
/// Never fails the caller: every problem is one printed line.
void open_webview_canvas(std::string_view channel, const std::optional<std::string>& name,
                         const std::optional<std::string>& icon, double ratio, std::uint16_t port);
