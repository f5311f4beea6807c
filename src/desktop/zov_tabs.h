#pragma once
// The viewer tabs of the shared zov window as `kevo-desktop browser_list_tabs` reports
// them: one JSON document whose "tabs" is an array of {"url":..., "tabId"|"id":...}.

#include <optional>
#include <string>
#include <string_view>

/// What a tab probe can tell.
enum class TabPresence {
  Present,  ///< a matching tab exists
  Absent,   ///< verifiably none, or the window's session is gone
  Unknown,  ///< the probe cannot tell
};

/// What the tab list printed on standard output says about tabs whose "url" holds
/// `needle`: Present / Absent from a "tabs" array; without one, Absent when the text
/// mentions session_not_found, else Unknown; Unknown when it is not JSON.
TabPresence tab_presence(std::string_view listing, std::string_view needle);

/// Whether the zov window shows any viewer page ("/log/" in a tab's url).
TabPresence probe_zov_viewer_tabs();
/// Whether the zov window shows the viewer of `channel` ("/log/{channel}/" in a url).
TabPresence probe_zov_channel_tab(std::string_view channel);

/// The id of the first tab whose url holds "/log/": its "tabId" when it has one, else
/// its "id", only when that is a string. Nothing when `listing` is not such JSON.
std::optional<std::string> first_viewer_tab_id(std::string_view listing);

/// Closes the first viewer tab of the zov window; true when one was found and closed.
bool close_zov_viewer_tab();
