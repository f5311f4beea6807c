#include "desktop/zov_tabs.h"

#include <nlohmann/json.hpp>

#include "desktop/outside_tools.h"

using json = nlohmann::json;

namespace {

/// The "tabs" array of a parsed listing; null when there is none.
const json* tabs_of(const json& doc) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find("tabs");
  if (it == doc.end() || !it->is_array()) return nullptr;
  return &*it;
}

bool url_holds(const json& tab, std::string_view needle) {
  if (!tab.is_object()) return false;
  auto url = tab.find("url");
  return url != tab.end() && url->is_string() &&
         url->get_ref<const std::string&>().find(needle) != std::string::npos;
}

const json* first_viewer_tab(const json& doc) {
  const json* tabs = tabs_of(doc);
  if (!tabs) return nullptr;
  for (const json& tab : *tabs) {
    if (url_holds(tab, "/log/")) return &tab;
  }
  return nullptr;
}

}  // namespace

TabPresence tab_presence(std::string_view listing, std::string_view needle) {
  const json doc = json::parse(listing, nullptr, false);
  if (doc.is_discarded()) return TabPresence::Unknown;
  if (const json* tabs = tabs_of(doc)) {
    for (const json& tab : *tabs) {
      if (url_holds(tab, needle)) return TabPresence::Present;
    }
    return TabPresence::Absent;
  }
  return listing.find("session_not_found") != std::string_view::npos ? TabPresence::Absent
                                                                       : TabPresence::Unknown;
}

namespace {

TabPresence probe_tabs(std::string_view needle) {
  const ToolRun run = run_desktop_bridge("browser_list_tabs", zov_session_arg());
  if (!run.started) return TabPresence::Unknown;
  // Standard output alone; the exit status and standard error are not looked at.
  return tab_presence(run.out, needle);
}

}  // namespace

TabPresence probe_zov_viewer_tabs() { return probe_tabs("/log/"); }

TabPresence probe_zov_channel_tab(std::string_view channel) {
  return probe_tabs("/log/" + std::string(channel) + "/");
}

std::optional<std::string> first_viewer_tab_id(std::string_view listing) {
  const json doc = json::parse(listing, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  const json* tab = first_viewer_tab(doc);
  if (!tab) return std::nullopt;
  auto id = tab->find("tabId");
  if (id == tab->end()) id = tab->find("id");
  if (id == tab->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

bool close_zov_viewer_tab() {
  const ToolRun listed = run_desktop_bridge("browser_list_tabs", zov_session_arg());
  if (!listed.ok) return false;
  const std::optional<std::string> id = first_viewer_tab_id(listed.text);
  if (!id) return false;
  return run_desktop_bridge("browser_close_tab", zov_tab_arg(*id)).ok;
}
