#include "cli/cmd_inject_report.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

const std::string kCannotDisplay =
    "You're in Claude Code / a text thread: you CANNOT display images to the human. Reading or capturing a "
    "screenshot loads it into YOUR context, not their view — so NEVER write \"see the screenshot above\" / "
    "\"look at this image\". This viewer is the ONLY way they see it: point them to the viewer or a URL.";
const std::string kAreYouSure =
    "Are you sure the human is seeing the vistrel? Is it open in a webview or zov? Have you verified it's truly "
    "showing?";
const std::string kNudge =
    "A zov viewer is backgrounded and I could NOT flash it (no ?session= handle). Nudge it yourself: "
    "`kevo-desktop browser_alert_window {sessionId}` — never force the zov window to the front.";

std::string open_hint(const std::string& c) {
  return "Open it, then RE-CHECK: `vistrel open -c " + c +
         " --skinny` (preferred: a slim right-side auto-updating panel) — or load it in zov / on the phone — then "
         "`vistrel viewers -c " + c + "`.";
}

const std::string kStored = "Injected home.png (800x600, 12 KB) into channel demo\n     Saved to: /d/demo/home.png";

// The whole body the command sends for `data_url`: the frame around it.
std::string shot_body(const ShotRequest& req, std::string_view data_url) {
  const BodyFrame frame = shot_body_frame(req);
  return frame.before + std::string(data_url) + frame.after;
}

json stored_answer(json extra) {
  json a = {{"ok", true}, {"name", "home.png"}, {"path", "/d/demo/home.png"}, {"w", 800}, {"h", 600}, {"kb", 12}};
  if (extra.is_object()) a.update(extra);
  return a;
}

TEST(InjectReport, InjectBodyKeysAreSortedWithNullsForMissingTexts) {
  ShotRequest req;
  req.channel = "demo";
  req.description = "Homepage after redesign";
  const std::string body = shot_body(req, "data:image/png;base64,QQ==");
  EXPECT_EQ(body,
            R"({"channel":"demo","context":null,"description":"Homepage after redesign",)"
            R"("image":"data:image/png;base64,QQ==","orig_path":null,"source":"cli","thread":null})");

  req.source = "zov_screenshot";
  req.orig = OrigSize{1600, 900};
  req.meta = json{{"shotId", nullptr}};
  req.popups = json::array({json{{"image", "data:image/png;base64,"}}});
  req.thread = "t";
  req.context = "why";
  req.orig_path = "/abs/orig.png";
  const json full = json::parse(shot_body(req, "data:image/png;base64,QQ=="));
  EXPECT_EQ(full["orig_w"], 1600);
  EXPECT_EQ(full["orig_h"], 900);
  EXPECT_EQ(full["meta"], req.meta);
  EXPECT_EQ(full["popups"], req.popups);
  EXPECT_EQ(full["thread"], "t");
  EXPECT_EQ(full["context"], "why");
  EXPECT_EQ(full["orig_path"], "/abs/orig.png");
  EXPECT_EQ(full["source"], "zov_screenshot");
  EXPECT_EQ(shot_route(req), "/api/shots");
}

TEST(InjectReport, BodyFrameIsTheGenericObjectAroundTheImage) {
  const auto with = [](auto change) {
    ShotRequest req;
    req.channel = "demo";
    req.description = "Homepage after redesign";
    change(req);
    return req;
  };
  const struct Case {
    const char* name;
    ShotRequest req;
  } cases[] = {
      {"plain inject", with([](ShotRequest&) {})},
      {"every field", with([](ShotRequest& r) {
         r.orig = OrigSize{1600, 900};
         r.meta = json{{"shotId", "s"}, {"coordMap", {1, 2}}};
         r.popups = json::array({json{{"image", "data:image/png;base64,QQ=="}, {"title", "Menu"}}});
         r.thread = "t";
         r.context = "why \"quoted\"\n";
         r.orig_path = "/abs/orig.png";
       })},
      {"paste", with([](ShotRequest& r) { r.paste = true; })},
      {"text that is not UTF-8", with([](ShotRequest& r) { r.description = "caf\xe9 menu"; })},
  };
  const std::string url = "data:image/png;base64,iVBORw0KGgo=";
  for (const auto& c : cases) {
    json whole = json::parse(shot_body(c.req, "x"));
    whole[c.req.paste ? "dataUrl" : "image"] = url;
    const BodyFrame frame = shot_body_frame(c.req);
    EXPECT_EQ(frame.before + url + frame.after, whole.dump()) << c.name;
    EXPECT_EQ(frame.before.back(), '"') << c.name;
    EXPECT_EQ(frame.after.front(), '"') << c.name;
  }
}

TEST(InjectReport, PasteBodyHoldsOnlyChannelImageAndDescription) {
  ShotRequest req;
  req.channel = "demo";
  req.description = "Full page resized";
  req.source = "mine";
  req.paste = true;
  req.thread = "ignored";
  EXPECT_EQ(shot_body(req, "data:image/png;base64,QQ=="),
            R"({"channel":"demo","dataUrl":"data:image/png;base64,QQ==","description":"Full page resized"})");
  EXPECT_EQ(shot_route(req), "/api/paste");
}

TEST(InjectReport, FailuresEndWithStatusOne) {
  struct Case {
    const char* name;
    Result<json> answer;
    ConsoleLines lines;
  } cases[] = {
      {"client failure", Result<json>::failure("Connection refused: Connection refused (os error 111)"),
       {{LineKind::Error, "Connection refused: Connection refused (os error 111)"},
        {LineKind::Hint, "Is `vistrel serve` running? Start with: vistrel serve &"}}},
      {"ok false", json{{"ok", false}, {"error", "nope"}},
       {{LineKind::Error, R"(Server error: {"error":"nope","ok":false})"}}},
      {"ok absent", json{{"detail", "x"}}, {{LineKind::Error, R"(Server error: {"detail":"x"})"}}},
      {"ok a text", json{{"ok", "true"}}, {{LineKind::Error, R"(Server error: {"ok":"true"})"}}},
      {"not an object", json::array({1}), {{LineKind::Error, "Server error: [1]"}}},
  };
  for (const auto& c : cases) {
    const Report r = report_shot_answer(c.answer, "demo", false);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
  }
}

TEST(InjectReport, PlaceholderAnswerPrintsOnlyTheStoredLine) {
  const Report r = report_shot_answer(json{{"ok", true}}, "demo", false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, (ConsoleLines{{LineKind::Ok, "Injected ? (0x0, null KB) into channel demo\n     Saved to: ?"}}));
}

TEST(InjectReport, StoredLineAndAutoResizeHint) {
  const json resized = stored_answer({{"w", 1400}, {"h", 788}, {"original_w", 1600}, {"original_h", 900},
                                      {"kb", 250.5}});
  const Report r = report_shot_answer(resized, "demo", false);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].text,
            "Injected home.png (1400x788, orig 1600x900, 250.5 KB) into channel demo\n     Saved to: /d/demo/home.png");
  EXPECT_EQ(r.lines[1], (ConsoleLine{LineKind::Hint, "Auto-resized from 1600x900 → 1400x788; original size recorded."}));
  // A request that declared the original size gets no auto-resize note.
  EXPECT_EQ(report_shot_answer(resized, "demo", true).lines.size(), 1u);
  // Only one of the two original sides: plain size text, no note.
  const Report half = report_shot_answer(stored_answer({{"original_w", 1600}}), "demo", false);
  EXPECT_EQ(half.lines, (ConsoleLines{{LineKind::Ok, kStored}}));
}

TEST(InjectReport, PresenceLines) {
  struct Case {
    const char* name;
    json extra;
    ConsoleLine presence;
  } cases[] = {
      {"on-screen", {{"viewers", 3}, {"visible_viewers", 2}, {"visible_surfaces", {"zov", "webview", "zov"}}},
       {LineKind::Ok, "2 of 3 viewer(s) ON-SCREEN [zov ×2, webview] — a human can see this shot."}},
      {"on-screen, no list", {{"viewers", 1}, {"visible_viewers", 1}},
       {LineKind::Ok, "1 of 1 viewer(s) ON-SCREEN — a human can see this shot."}},
      {"nobody", {{"viewers", 0}, {"surfacing", {{"actions", json::array({{{"action", "force_open"}}})}}}},
       {LineKind::Warn, "NO live viewer is connected to 'demo' — the human is NOT seeing this shot."}},
      {"backgrounded", {{"viewers", 2}, {"visible_viewers", 0}, {"surfaces", {"browser", 7, "webview"}}},
       {LineKind::Warn, "2 viewer(s) connected to 'demo' [browser, webview] but ALL are BACKGROUNDED / minimized — "
                        "the human is NOT looking right now."}},
  };
  for (const auto& c : cases) {
    const Report r = report_shot_answer(stored_answer(c.extra), "demo", false);
    ASSERT_GE(r.lines.size(), 4u) << c.name;
    EXPECT_EQ(r.lines[1], c.presence) << c.name;
    EXPECT_EQ(r.lines[r.lines.size() - 2].text, kCannotDisplay) << c.name;
    EXPECT_EQ(r.lines.back().text, kAreYouSure) << c.name;
  }
}

TEST(InjectReport, ViewersMissingOrOfAnotherTypeStopsAfterTheStoredLine) {
  for (const json& viewers : {json(nullptr), json("2"), json(-1), json(1.5)}) {
    json answer = stored_answer(json::object());
    if (!viewers.is_null()) answer["viewers"] = viewers;
    EXPECT_EQ(report_shot_answer(answer, "demo", false).lines.size(), 1u) << viewers.dump();
  }
}

TEST(InjectReport, BrokerActionLines) {
  const json actions = json::array({
      {{"action", "zov_flash"}, {"sessions", {"s1", 5, "s2"}}},
      {{"action", "webview_surface"}, {"tab", "Shots: demo"}, {"cue", "tab pulled to front + orange alert"}},
      {{"action", "webview_surface"}, {"tab", 3}},
      {{"action", "zov_flash"}, {"sessions", "s1"}},
      {{"action", "zov_flash"}, {"sessions", json::array({1})}},
      {{"action", "force_open"}, {"canvas", "zov"}},
      {{"action", "force_open"}},
      {{"action", "something_new"}},
      {{"tab", "no action"}},
      "not an object",
  });
  const Report r = report_shot_answer(
      stored_answer({{"viewers", 1}, {"visible_viewers", 1}, {"surfacing", {{"actions", actions}}},
                     {"hints", {"first hint", 4, "second hint"}}}),
      "demo", false);
  const ConsoleLines expected = {
      {LineKind::Ok, kStored},
      {LineKind::Ok, "1 of 1 viewer(s) ON-SCREEN — a human can see this shot."},
      {LineKind::Ok, "Broker: flashing the zov taskbar orange (session s1, s2) — the human's gentle cue is handled."},
      {LineKind::Ok, "Broker: 'Shots: demo' webview: tab pulled to front + orange alert — surfacing is handled, do "
                     "NOT open/foreground anything yourself."},
      {LineKind::Ok, "Broker: 'Shots' webview: tab pulled to front — surfacing is handled, do NOT open/foreground "
                     "anything yourself."},
      {LineKind::Ok, "Broker: flashing the zov taskbar orange (session) — the human's gentle cue is handled."},
      {LineKind::Ok, "Broker: flashing the zov taskbar orange (session ) — the human's gentle cue is handled."},
      {LineKind::Ok, "Broker: nobody was watching — force-opening this channel's chosen canvas (zov) now. Re-check "
                     "with `vistrel viewers` before assuming the human sees it."},
      {LineKind::Ok, "Broker: nobody was watching — force-opening this channel's chosen canvas (webview) now. "
                     "Re-check with `vistrel viewers` before assuming the human sees it."},
      {LineKind::Hint, "first hint"},
      {LineKind::Hint, "second hint"},
      {LineKind::Hint, kCannotDisplay},
      {LineKind::Hint, kAreYouSure},
  };
  EXPECT_EQ(r.lines, expected);
  EXPECT_EQ(collect_actions(json{{"surfacing", {{"actions", actions}}}}),
            (std::vector<std::string>{"zov_flash", "webview_surface", "webview_surface", "zov_flash", "zov_flash",
                                      "force_open", "force_open", "something_new"}));
  EXPECT_TRUE(collect_actions(json{{"surfacing", {{"actions", "x"}}}}).empty());
}

TEST(InjectReport, FollowUpHints) {
  struct Case {
    const char* name;
    json extra;
    bool nudge;
    bool open;
  } cases[] = {
      {"backgrounded zov without flash", {{"viewers", 2}, {"surfaces", {"zov", "zov"}}}, true, false},
      {"backgrounded zov with flash",
       {{"viewers", 1}, {"surfaces", {"zov"}}, {"surfacing", {{"actions", {{{"action", "zov_flash"}}}}}}}, false, false},
      {"visible zov", {{"viewers", 1}, {"visible_viewers", 1}, {"surfaces", {"zov"}}}, false, false},
      {"backgrounded webview", {{"viewers", 1}, {"surfaces", {"webview"}}}, false, false},
      {"nobody, nothing forced", {{"viewers", 0}, {"surfacing", {{"actions", json::array()}}}}, false, true},
      {"nobody, force-open", {{"viewers", 0}, {"surfacing", {{"actions", {{{"action", "force_open"}}}}}}}, false, false},
  };
  for (const auto& c : cases) {
    const Report r = report_shot_answer(stored_answer(c.extra), "demo", false);
    const auto has = [&](const std::string& text) {
      return std::find(r.lines.begin(), r.lines.end(), ConsoleLine{LineKind::Hint, text}) != r.lines.end();
    };
    EXPECT_EQ(has(kNudge), c.nudge) << c.name;
    EXPECT_EQ(has(open_hint("demo")), c.open) << c.name;
    if (c.nudge || c.open) {
      EXPECT_NE(r.lines.back().text, kAreYouSure) << c.name;
    }
  }
}

}  // namespace
