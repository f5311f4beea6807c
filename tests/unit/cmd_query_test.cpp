#include "cli/cmd_query.h"

#include <gtest/gtest.h>

#include "common/version.h"

namespace {

using nlohmann::json;

TEST(HealthReport, Lines) {
  const std::string version(VISTREL_VERSION);
  struct Case {
    const char* name;
    Result<json> answer;
    int status;
    ConsoleLines lines;
  } cases[] = {
      {"same version", json{{"version", version}, {"channels", {"a", "b"}}}, 0,
       {{LineKind::Ok, "Vistrel broker v" + version + " running on port 8820 with 2 channel(s)"}}},
      {"older version", json{{"version", "0.22.0"}, {"channels", json::array()}}, 0,
       {{LineKind::Ok, "Vistrel broker v0.22.0 running on port 8820 with 0 channel(s)"},
        {LineKind::Warn, "Broker is v0.22.0 but this CLI is v" + version +
                             " - restart the broker to match (kill its pid, then `kevo-vistrel serve &`)."}}},
      {"placeholder answer", json{{"ok", true}}, 0,
       {{LineKind::Ok, "Vistrel broker vunknown running on port 8820 with 0 channel(s)"}}},
      {"odd types", json{{"version", 23}, {"channels", 4}}, 0,
       {{LineKind::Ok, "Vistrel broker vunknown running on port 8820 with 0 channel(s)"}}},
      {"unreachable", Result<json>::failure("Connection refused: Connection refused (os error 111)"), 1,
       {{LineKind::Error, "Cannot connect to vistrel on port 8820"},
        {LineKind::Hint, "Start with: vistrel serve &"},
        {LineKind::Err, "Connection refused: Connection refused (os error 111)"}}},
  };
  for (const auto& c : cases) {
    const Report r = health_report(c.answer, 8820);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
}

TEST(ViewersQuery, ChannelNameIsEncoded) {
  EXPECT_EQ(viewer_status_path("my chan"), "/api/viewer-status?channel=my%20chan");
  EXPECT_EQ(viewer_status_path("demo-1_x.y~z"), "/api/viewer-status?channel=demo-1_x.y~z");
  EXPECT_EQ(viewer_status_path("a+b&c=d#e%f"), "/api/viewer-status?channel=a%2Bb%26c%3Dd%23e%25f");
  EXPECT_EQ(viewer_status_path("\xC3\xA9"), "/api/viewer-status?channel=%C3%A9");
  EXPECT_EQ(viewer_status_path(""), "/api/viewer-status?channel=");
}

TEST(ViewersQuery, Verdicts) {
  struct Case {
    const char* name;
    json answer;
    int status;
    ConsoleLines lines;
  } cases[] = {
      {"on-screen", {{"viewers", 2}, {"visible", 1}, {"visible_surfaces", {"zov"}}, {"surfaces", {"zov", "webview"}}},
       0, {{LineKind::Ok, "1 of 2 viewer(s) ON-SCREEN [zov] watching 'my chan' — a human can see it."}}},
      {"backgrounded", {{"viewers", 2}, {"visible", 0}, {"surfaces", {"zov", "webview"}}}, 4,
       {{LineKind::Warn, "2 viewer(s) connected to 'my chan' [zov, webview] but ALL are BACKGROUNDED / minimized — "
                         "the human isn't looking right now."},
        {LineKind::Hint, "Bring the viewer to the FOREGROUND (zov window / webview tab / phone), then re-run "
                         "`vistrel viewers -c my chan`."}}},
      {"repeats are listed as they come", {{"viewers", 2}, {"surfaces", {"zov", "zov"}}}, 4,
       {{LineKind::Warn, "2 viewer(s) connected to 'my chan' [zov, zov] but ALL are BACKGROUNDED / minimized — "
                         "the human isn't looking right now."},
        {LineKind::Hint, "Bring the viewer to the FOREGROUND (zov window / webview tab / phone), then re-run "
                         "`vistrel viewers -c my chan`."}}},
      {"nobody", {{"viewers", 0}, {"visible", 0}}, 3,
       {{LineKind::Warn, "NO live viewer connected to 'my chan' — nothing you inject here is being seen."},
        {LineKind::Hint, "Open it: `vistrel open -c my chan` (Tessaril webview), or load the viewer in zov / on the "
                         "phone, then re-run `vistrel viewers -c my chan`."}}},
      {"visible as a boolean counts as 0", {{"viewers", true}, {"visible", true}}, 3, {}},
  };
  for (const auto& c : cases) {
    const Report r = viewers_verdict(c.answer, "my chan");
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.lines.empty()) {
      EXPECT_EQ(r.lines, c.lines) << c.name;
    }
  }
}

TEST(ViewersQuery, ProbeCommandAndLines) {
  EXPECT_EQ(probe_command("http://x/log/"), (std::vector<std::string>{"curl", "-sS", "-o", "/dev/null", "-m", "8",
                                                                      "-w", "%{http_code}", "http://x/log/"}));
  const auto ran = [](std::string out, std::string err = "") {
    ProgramRun run;
    run.exit_code = 0;
    run.out = std::move(out);
    run.err = std::move(err);
    return Result<ProgramRun>(std::move(run));
  };
  const std::string url = "http://host/log/";
  struct Case {
    const char* name;
    Result<ProgramRun> run;
    ConsoleLine line;
  } cases[] = {
      {"200", ran("200"), {LineKind::Ok, "Endpoint reachable (HTTP 200): " + url}},
      {"302 with blanks", ran(" 302\n"), {LineKind::Ok, "Endpoint reachable (HTTP 302): " + url}},
      {"000", ran("000", "curl: (7) Failed to connect"),
       {LineKind::Warn, "Endpoint NOT reachable (HTTP 000): " + url + " — that surface can't be showing the viewer."}},
      {"404", ran("404"),
       {LineKind::Warn, "Endpoint NOT reachable (HTTP 404): " + url + " — that surface can't be showing the viewer."}},
      {"nothing", ran(""),
       {LineKind::Warn, "Endpoint NOT reachable (HTTP ): " + url + " — that surface can't be showing the viewer."}},
      {"not startable", Result<ProgramRun>::failure("No such file or directory (os error 2)"),
       {LineKind::Warn, "Could not probe endpoint " + url + ": No such file or directory (os error 2)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_line(c.run, url), c.line) << c.name;
}

}  // namespace
