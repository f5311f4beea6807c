#pragma once
// Shows a channel's viewer as a tab of Kevo Desktop's shared zov window through
// `kevo-desktop`, and trusts it only once a zov viewer has really connected.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

/// How often, and how far apart, the broker is asked whether a zov viewer connected.
inline constexpr int ZOV_VIEWER_PROBES = 4;
inline constexpr std::chrono::seconds ZOV_PROBE_INTERVAL{2};
inline constexpr std::chrono::seconds ZOV_PROBE_READ_TIMEOUT{3};

/// Whether the broker on 127.0.0.1:`port` lists a zov viewer among its all-channel
/// viewers (its "/api/viewer-status?channel=_all" answer holds "zov" in quotes). Any
/// failure to connect, send or read counts as no.
bool zov_viewer_connected(std::uint16_t port);

/// Opens the shared zov window on `url`; true when the bridge said so.
bool open_zov_window(std::string_view url);

/// Opens or brings forward the zov canvas of `channel` on the broker of `port`, printing
/// what it did; with `swap`, also closes the channel's webview tab. Returns the exit
/// status: 0 when the canvas is open, 1 when VSCODE_PROXY_URI is unset or no window
/// could be opened.
int open_zov_canvas(std::string_view channel, std::uint16_t port, bool swap);
