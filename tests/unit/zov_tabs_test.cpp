#include "desktop/zov_tabs.h"

#include <gtest/gtest.h>

namespace {

const char* name_of(TabPresence p) {
  switch (p) {
    case TabPresence::Present: return "Present";
    case TabPresence::Absent: return "Absent";
    case TabPresence::Unknown: return "Unknown";
  }
  return "?";
}

TEST(ZovTabs, PresenceOfViewerAndChannelTabs) {
  const struct {
    const char* name;
    const char* listing;
    const char* needle;
    TabPresence expected;
  } cases[] = {
      {"a viewer tab of any channel", R"({"tabs":[{"url":"https://x/proxy/8820/log/?surface=zov&channel=a"}]})",
       "/log/", TabPresence::Present},
      {"no viewer among tabs", R"({"tabs":[{"url":"https://example.com/"},{"title":"no url"}]})", "/log/",
       TabPresence::Absent},
      {"empty tabs", R"({"tabs":[]})", "/log/", TabPresence::Absent},
      {"url not a string is skipped", R"({"tabs":[{"url":5},{"url":"http://h/log/c/"}]})", "/log/",
       TabPresence::Present},
      {"session gone, JSON error document", R"({"error":"session_not_found"})", "/log/", TabPresence::Absent},
      {"tabs not an array", R"({"tabs":"none"})", "/log/", TabPresence::Unknown},
      {"not JSON even mentioning the session", "session_not_found: no such window", "/log/",
       TabPresence::Unknown},
      {"nothing printed", "", "/log/", TabPresence::Unknown},
      {"channel tab by path", R"({"tabs":[{"url":"http://h:1/log/c/"}]})", "/log/c/", TabPresence::Present},
      {"channel only in the query", R"({"tabs":[{"url":"http://h/log/?surface=zov&channel=c"}]})", "/log/c/",
       TabPresence::Absent},
      {"case matters", R"({"tabs":[{"url":"http://h/LOG/c/"}]})", "/log/", TabPresence::Absent},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(name_of(tab_presence(c.listing, c.needle)), name_of(c.expected)) << c.name;
  }
}

TEST(ZovTabs, FirstViewerTabIdPrefersTabIdAndNeedsAString) {
  const struct {
    const char* name;
    const char* listing;
    std::optional<std::string> id;
  } cases[] = {
      {"tabId", R"({"tabs":[{"url":"http://h/log/?c=a","tabId":"t2","id":"x"}]})", "t2"},
      {"id when no tabId", R"({"tabs":[{"url":"http://h/log/?c=a","id":"i9"}]})", "i9"},
      {"first viewer tab only", R"({"tabs":[{"url":"about:blank","tabId":"t0"},{"url":"h/log/","tabId":"t1"},{"url":"h/log/","tabId":"t2"}]})",
       "t1"},
      {"tabId not a string: no id", R"({"tabs":[{"url":"h/log/","tabId":4,"id":"i"}]})", std::nullopt},
      {"no viewer tab", R"({"tabs":[{"url":"about:blank","tabId":"t0"}]})", std::nullopt},
      {"not JSON", "tabs: t1", std::nullopt},
      {"stderr after the JSON makes it unreadable", "{\"tabs\":[{\"url\":\"h/log/\",\"tabId\":\"t\"}]}warn\n",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_viewer_tab_id(c.listing), c.id) << c.name;
}

}  // namespace
