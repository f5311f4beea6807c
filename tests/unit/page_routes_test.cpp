#include "broker/page_routes.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/version.h"

namespace {

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StampViewerPage, ReplacesTheFirstHeadAndTheFirstPlaceholderOnly) {
  const std::string base(BASE_HREF_SCRIPT);
  struct Case {
    const char* name;
    std::string page;
    std::string stamped;
  } cases[] = {
      {"both present", "<html><head><title>__VISTREL_VERSION__</title></head>",
       "<html>" + base + "<title>1.2.3</title></head>"},
      {"second head untouched", "<head><head>", base + "<head>"},
      {"second placeholder untouched", "<head>__VISTREL_VERSION__ __VISTREL_VERSION__",
       base + "1.2.3 __VISTREL_VERSION__"},
      {"no head: only the version", "x __VISTREL_VERSION__", "x 1.2.3"},
      {"neither: unchanged", "<HEAD> __VISTREL_VERSION", "<HEAD> __VISTREL_VERSION"},
      {"empty page", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp_viewer_page(c.page, "1.2.3"), c.stamped) << c.name;
}

TEST(StampViewerPage, BaseScriptPicksTheProxyPrefixOrTheRoot) {
  EXPECT_EQ(BASE_HREF_SCRIPT.size(), 115u);
  // The same pattern the script runs in the browser, here with std::regex (ECMAScript).
  const std::regex prefix(R"(^\/proxy\/\d+\/)");
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"/log/x/", "/"},
      {"/proxy/8820/log/x/", "/proxy/8820/"},
      {"/proxy/abc/log/x/", "/"},
      {"/a/proxy/8820/log/", "/"},
      {"/proxy/8820", "/"},
  };
  for (const auto& c : cases) {
    std::cmatch m;
    std::string got = std::regex_search(c.path, m, prefix) ? m.str(0) : "/";
    EXPECT_EQ(got, c.base) << c.path;
  }
  EXPECT_NE(BASE_HREF_SCRIPT.find(R"(match(/^\/proxy\/\d+\//))"), std::string_view::npos);
}

TEST(ViewerPage, IsOneDocumentWithOneHeadAndOnePlaceholder) {
  std::string_view page = viewer_page_html();
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_EQ(count_of(page, "<head>"), 1u);
  EXPECT_EQ(count_of(page, VERSION_PLACEHOLDER), 1u);
  EXPECT_EQ(count_of(page, "<style>"), 1u);
  EXPECT_EQ(count_of(page, "<script>"), 1u);

  std::string stamped = stamp_viewer_page(page, VISTREL_VERSION);
  EXPECT_EQ(count_of(stamped, VERSION_PLACEHOLDER), 0u);
  EXPECT_NE(stamped.find("const APP_VERSION = '" + std::string(VISTREL_VERSION) + "';"),
            std::string::npos);
  std::size_t head = stamped.find("<head>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(stamped.substr(head, BASE_HREF_SCRIPT.size()), BASE_HREF_SCRIPT);
  // Nothing that carries an address comes before the base element.
  EXPECT_EQ(stamped.substr(0, head).find("href"), std::string::npos);
}

TEST(ViewerPage, LoadsNothingFromOutside) {
  std::string page(viewer_page_html());
  // The only absolute address is the SVG namespace of the inline logo.
  const std::regex absolute(R"((https?:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), absolute); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ(it->str(), "http://www.w3.org") << "at byte " << it->position();
  }
  EXPECT_EQ(page.find("@import"), std::string::npos);
  EXPECT_EQ(page.find("@font-face"), std::string::npos);
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_EQ(page.find("<link rel=\"stylesheet\""), std::string::npos);
}

TEST(ViewerPage, HoldsTheScriptsElementsInDocumentOrder) {
  std::string page(viewer_page_html());
  // id and the class it must carry (empty: none required).
  const std::vector<std::pair<std::string, std::string>> elements = {
      {"global-tooltip", ""}, {"brandZone", "brand"}, {"channelName", "subject-name"},
      {"shotCount", "subject-meta"}, {"canvasBtn", "hdr-btn"}, {"toTopBtn", "icon-only"},
      {"filterBtn", "icon-only"}, {"prefsBtn", "icon-only"}, {"clearBtn", "danger"},
      {"wsLed", "ws-led"}, {"app-info", "hover-popover"}, {"chtabs", "chtabs"},
      {"feed", "feed"}, {"zovHelp", "helper"}, {"zovHelpClose", "h-close"},
      {"zovHelpTitle", "h-title"}, {"zovHelpBody", "h-body"}, {"zovHelpPrompt", "h-prompt"},
      {"zovHelpCopy", "h-btn"}, {"zovHelpDismiss", "secondary"}, {"prefsDlg", "helper"},
      {"prefsClose", "h-close"}, {"prefHook", "toggle"}, {"prefAlerts", "toggle"},
      {"prefAutoswitch", "toggle"}, {"prefCanvas", "seg"}, {"prefWidth", "num-input"},
      {"prefMaxShots", "num-input"}, {"prefRetention", "num-input"}, {"filterDlg", "helper"},
      {"filterClose", "h-close"}, {"provRow", ""}, {"filterClear", "h-btn"},
      {"filterCount", ""}, {"toast", "toast"}, {"modal", "modal"}, {"modalCard", "modal-card"},
      {"mDesc", ""}, {"mMeta", ""}, {"mImg", ""}, {"mPopups", ""}, {"mNerd", ""},
      {"pasteOverlay", "paste-overlay"}, {"pasteMsg", "paste-box"},
  };
  std::size_t last = 0;
  for (const auto& [id, cls] : elements) {
    std::string attr = "id=\"" + id + "\"";
    ASSERT_EQ(count_of(page, attr), 1u) << id;
    std::size_t at = page.find(attr);
    EXPECT_GT(at, last) << id << " out of order";
    last = at;
    if (cls.empty()) continue;
    std::size_t open = page.rfind('<', at);
    std::string tag = page.substr(open, page.find('>', at) - open);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tag, m, std::regex(R"re(class="([^"]*)")re"))) << id;
    std::string classes = " " + m.str(1) + " ";
    EXPECT_NE(classes.find(" " + cls + " "), std::string::npos) << id << ": " << m.str(1);
  }
  EXPECT_LT(page.find("id=\"pasteMsg\""), page.find("<script>"));
  EXPECT_NE(page.find("<body tabindex=\"0\">"), std::string::npos);
}

TEST(Favicon, IsTheLogoPathInOneSvgDocument) {
  std::string_view svg = favicon_svg();
  EXPECT_EQ(svg.size(), 319u);
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" "
                              "fill=\"#e6edf3\"><path d=\"M1 5h2v14H1V5z"));
  EXPECT_TRUE(svg.ends_with("\"/></svg>\n"));
  EXPECT_EQ(count_of(svg, "<path"), 1u);
  // The header logo draws the same path.
  std::size_t d = svg.find("d=\"");
  std::string path(svg.substr(d, svg.find('"', d + 3) - d + 1));
  EXPECT_NE(viewer_page_html().find(path), std::string_view::npos);
}

}  // namespace
