#include "desktop/outside_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/webview_opener.h"
#include "support/temp_dir.h"

namespace {

using Argv = std::vector<std::string>;

TEST(OutsideTools, DesktopBridgeTargetIsReadAtEveryRun) {
  const struct {
    const char* name;
    std::optional<std::string> target;
    Argv argv;
  } cases[] = {
      {"unset", std::nullopt, {"kevo-desktop", "browser_list_tabs", "{}"}},
      {"set", "laptop", {"kevo-desktop", "--target", "laptop", "browser_list_tabs", "{}"}},
      {"empty counts", "", {"kevo-desktop", "--target", "", "browser_list_tabs", "{}"}},
      {"not UTF-8 counts as unset", std::string("\xff\xfe"), {"kevo-desktop", "browser_list_tabs", "{}"}},
  };
  for (const auto& c : cases) {
    ScopedEnv target(KD_TARGET_ENV, c.target);
    EXPECT_EQ(desktop_bridge_argv("browser_list_tabs", "{}"), c.argv) << c.name;
  }
}

TEST(OutsideTools, JsonArgumentsOfTheBridge) {
  EXPECT_EQ(zov_session_arg(), R"({"sessionId":"vistrel"})");
  EXPECT_EQ(zov_tab_arg("t7"), R"({"sessionId":"vistrel","tabId":"t7"})");
  EXPECT_EQ(zov_url_arg("http://h/log/?surface=zov&channel=c"),
            R"({"sessionId":"vistrel","url":"http://h/log/?surface=zov&channel=c"})");
  EXPECT_EQ(zov_window_arg("u"), R"({"sessionId":"vistrel","profile":"vistrel","url":"u"})");
  EXPECT_EQ(alert_window_arg("s1"), R"({"sessionId":"s1"})");
  // A viewer's session id comes from any WebSocket client: it stays one JSON string.
  const std::string hostile = R"(x","sessionId":"other)";
  const auto parsed = nlohmann::json::parse(alert_window_arg(hostile));
  EXPECT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed["sessionId"], hostile);
  EXPECT_EQ(nlohmann::json::parse(zov_tab_arg("a\\b\n"))["tabId"], "a\\b\n");
}

TEST(OutsideTools, ViewerAddresses) {
  EXPECT_EQ(fill_port_template("https://h/proxy/{{port}}/x/{{port}}/", "8820"), "https://h/proxy/8820/x/8820/");
  EXPECT_EQ(fill_port_template("http://h/", "1"), "http://h/");
  EXPECT_EQ(webview_viewer_url("http://127.0.0.1:8820/", "c"),
            "http://127.0.0.1:8820/log/?surface=webview&channel=c");
  EXPECT_EQ(zov_viewer_url("https://h/proxy/9/", "demo-1"),
            "https://h/proxy/9/log/?surface=zov&session=vistrel&channel=demo-1");
  // Characters that would end or split the query value are encoded; UTF-8 stays as it is.
  EXPECT_EQ(query_value("a&b #c"), "a%26b%20%23c");
  EXPECT_EQ(query_value("é_x.y~"), "é_x.y~");
  EXPECT_EQ(channel_tab_name("demo"), "Shots: demo");
}

TEST(OutsideTools, SelfOpenCommandNamesItsBroker) {
  EXPECT_EQ(self_open_argv("/usr/bin/kevo-vistrel", "c", true, 9001),
            (Argv{"/usr/bin/kevo-vistrel", "open", "-c", "c", "--zov", "--port", "9001"}));
  EXPECT_EQ(self_open_argv("kevo-vistrel", "c", false, 8820),
            (Argv{"kevo-vistrel", "open", "-c", "c", "--skinny", "--port", "8820"}));
  EXPECT_NE(running_program().find('/'), std::string::npos);
}

TEST(OutsideTools, ToolThatCannotStartIsAnOrdinaryResult) {
  const ToolRun run = run_tool({"vistrel-no-such-tool-anywhere", "x"});
  EXPECT_FALSE(run.started);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.text, "No such file or directory (os error 2)");
  EXPECT_FALSE(run_tool_quiet({"vistrel-no-such-tool-anywhere"}));
  const ToolRun sh = run_tool({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_TRUE(sh.started);
  EXPECT_FALSE(sh.ok);
  EXPECT_EQ(sh.text, "outerr");
  EXPECT_EQ(sh.err, "err");
}

}  // namespace
