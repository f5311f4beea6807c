#include "broker/inject_decision.h"

#include <gtest/gtest.h>

#include <map>

#include "store/viewer_summary.h"
#include "broker/inject_response.h"
#include "support/temp_dir.h"

namespace {

Viewer webview(bool visible = true) { return Viewer{"webview", std::nullopt, visible}; }
Viewer zov(std::optional<std::string> session, bool visible = true) {
  return Viewer{"zov", std::move(session), visible};
}
Viewer browser() { return Viewer{"browser", std::nullopt, false}; }

TEST(SurfacingDecision, ActionsFollowViewersPreferencesAndPermission) {
  struct Case {
    const char* name;
    std::vector<Viewer> viewers;
    bool alerts;
    bool force_allowed;
    std::string canvas;
    const char* expected;
  } cases[] = {
      {"nobody watching, webview canvas", {}, true, true, "webview",
       R"j({"actions":[{"action":"force_open","canvas":"webview","layout":"slim 20% right-side webview"}]})j"},
      {"nobody watching, zov canvas", {}, true, true, "zov",
       R"j({"actions":[{"action":"force_open","canvas":"zov","layout":"tab in the shared zov window"}]})j"},
      {"odd canvas text is passed on", {}, false, true, "Zov",
       R"j({"actions":[{"action":"force_open","canvas":"Zov","layout":"slim 20% right-side webview"}]})j"},
      {"force-open forbidden", {}, true, false, "webview", R"j({"actions":[]})j"},
      {"webview and zov with session, alerts on", {webview(), zov("s1")}, true, true, "webview",
       R"j({"actions":[{"action":"zov_flash","cue":"orange taskbar flash","sessions":["s1"]},)j"
       R"j({"action":"webview_surface","cue":"tab pulled to front + orange alert","tab":"Shots: demo"}]})j"},
      {"webview and zov with session, alerts off", {webview(), zov("s1")}, false, true, "webview",
       R"j({"actions":[{"action":"webview_surface","cue":"tab pulled to front (update alerts off)","tab":"Shots: demo"}]})j"},
      {"two zov viewers share one session", {zov("s1"), zov("s1", false)}, true, true, "webview",
       R"j({"actions":[{"action":"zov_flash","cue":"orange taskbar flash","sessions":["s1"]}]})j"},
      {"zov without session: nothing to flash", {zov(std::nullopt)}, true, true, "webview",
       R"j({"actions":[]})j"},
      {"only a browser viewer", {browser()}, true, true, "webview", R"j({"actions":[]})j"},
      {"hidden webview viewer still surfaces", {webview(false)}, true, false, "zov",
       R"j({"actions":[{"action":"webview_surface","cue":"tab pulled to front + orange alert","tab":"Shots: demo"}]})j"},
  };
  for (const auto& c : cases) {
    SurfacingFacts facts{"demo", c.viewers, c.alerts, c.force_allowed, c.canvas};
    EXPECT_EQ(decide_surfacing(facts).dump(), c.expected) << c.name;
  }
}

TEST(Surfaces, ZovIsExactAndSessionsAreDistinct) {
  EXPECT_TRUE(is_zov_surface("zov"));
  for (const char* other : {"ZOV", "zov ", "", "webview", "zovx"}) {
    EXPECT_FALSE(is_zov_surface(other)) << other;
  }
  std::vector<Viewer> viewers{zov("b"), zov("a"), zov(std::nullopt), zov("b"),
                              Viewer{"webview", "c", true}};
  EXPECT_EQ(collect_zov_sessions(viewers), (std::set<std::string>{"a", "b"}));
}

TEST(ForceOpen, AnyUnicodeValueForbidsIt) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool allowed;
  } cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", false},
      {"a word", "1", false},
      {"not UTF-8 counts as unset", "\xff\xfe", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env(NO_FORCE_OPEN_ENV, c.value);
    EXPECT_EQ(force_open_allowed(), c.allowed) << c.name;
  }
}

TEST(CanvasChoice, AppNoteThenChannelNoteThenDefault) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  auto store = AppState::create(dir.path() / "data");
  AppPrefs prefs;
  prefs.default_canvas = "anything";
  EXPECT_EQ(choose_canvas(*store, "demo", prefs), "anything");
  store->set_canvas_note("demo", "webview");
  EXPECT_EQ(choose_canvas(*store, "demo", prefs), "webview");
  EXPECT_EQ(choose_canvas(*store, "other", prefs), "anything");
  store->set_canvas_note("_app", "zov");
  EXPECT_EQ(choose_canvas(*store, "demo", prefs), "zov");
}

// A budget that gives every hint and records what it was asked.
struct RecordingBudget {
  std::vector<std::pair<std::string, std::uint32_t>> asked;
  HintBudget fn() {
    return [this](const std::string& key, std::uint32_t max) {
      asked.emplace_back(key, max);
      return true;
    };
  }
};

TEST(Hints, ConditionsAskOnlyTheQualifyingBudgets) {
  struct Case {
    const char* name;
    std::uint64_t id;
    std::string source;
    bool extras;
    std::vector<Viewer> viewers;
    std::vector<std::pair<std::string, std::uint32_t>> asked;
  } cases[] = {
      {"first shot, nobody watching", 1, "ai", false, {}, {{"teach:new-channel:c", 1}}},
      {"later shot, nobody watching", 2, "ai", false, {}, {}},
      {"desktop capture without extras", 2, "kd:desktop_screenshot", false, {},
       {{"teach:meta:c", 2}}},
      {"desktop capture with extras", 2, "desktop_screenshot", true, {}, {}},
      {"source match is case-sensitive", 2, "Desktop_Screenshot", false, {}, {}},
      {"zov without session", 3, "ai", false, {zov(std::nullopt)}, {{"teach:zov-session:c", 2}}},
      {"zov with session", 3, "ai", false, {zov("s")}, {}},
      {"webview and zov", 3, "ai", false, {webview(), zov("s")}, {{"teach:dual-surface:c", 3}}},
      {"webview and sessionless zov", 3, "ai", false, {zov(std::nullopt), webview()},
       {{"teach:zov-session:c", 2}, {"teach:dual-surface:c", 3}}},
      {"only webviews", 3, "ai", false, {webview(), webview(false)}, {{"teach:canvas:c", 2}}},
      {"webview and browser", 3, "ai", false, {webview(), browser()}, {}},
      {"only a browser, first desktop shot", 1, "desktop_screenshot", false, {browser()},
       {{"teach:new-channel:c", 1}, {"teach:meta:c", 2}}},
  };
  for (const auto& c : cases) {
    RecordingBudget budget;
    auto hints = choose_hints(HintFacts{"c", c.id, c.source, c.extras, c.viewers}, budget.fn());
    EXPECT_EQ(budget.asked, c.asked) << c.name;
    EXPECT_EQ(hints.size(), c.asked.size()) << c.name;
  }
}

TEST(Hints, BudgetsRunOutPerChannel) {
  std::map<std::string, std::uint32_t> counts;
  HintBudget budget = [&](const std::string& key, std::uint32_t max) { return ++counts[key] <= max; };
  auto given = [&](const std::string& channel, std::vector<Viewer> viewers) {
    return choose_hints(HintFacts{channel, 5, "ai", false, std::move(viewers)}, budget).size();
  };
  std::vector<std::size_t> dual;
  for (int i = 0; i < 5; ++i) dual.push_back(given("a", {webview(), zov("s")}));
  EXPECT_EQ(dual, (std::vector<std::size_t>{1, 1, 1, 0, 0}));
  EXPECT_EQ(given("b", {webview(), zov("s")}), 1u);
}

TEST(Hints, TextsAreFixedApartFromTheChannel) {
  const struct {
    const char* name;
    std::uint64_t id;
    std::string source;
    std::vector<Viewer> viewers;
    std::string text;
  } cases[] = {
      {"new channel", 1, "ai", {},
       "mini-skill [surfacing]: first shot in 'demo'. To open a viewer use PLAIN `vistrel open -c demo` - it "
       "follows the human's default canvas (webview or zov); only pass --skinny/--zov when the human explicitly "
       "asked for that canvas. I auto-open a 20% webview when nobody is watching, pull the channel's tab to the "
       "front with an orange alert on updates, and flash zov taskbars \u2014 never foreground anything yourself. "
       "Gate on visibility with `vistrel viewers -c demo` (exit 0=on-screen, 4=backgrounded, 3=nobody); see every "
       "channel with `vistrel channels`."},
      {"child windows", 2, "desktop_screenshot", {},
       "mini-skill [child-windows]: this source looks like an Kevo Desktop window capture. KD returns the "
       "window's CHILD WINDOWS (owned dropdowns/dialogs, `screenshots[]`/`ownedPopupCount`) + coordMap in the "
       "SAME response \u2014 pass that whole JSON via `--meta` and they all render inline on this card, and the "
       "original resolution comes free."},
      {"zov without session", 2, "ai", {zov(std::nullopt)},
       "mini-skill [surfacing]: a zov viewer is watching WITHOUT a ?session= handle, so I cannot flash its "
       "taskbar for you. Open zov viewers with `?surface=zov&session=<zov sessionId>` and I flash that window "
       "orange automatically on every update."},
      {"dual surface", 2, "ai", {webview(), zov("s")},
       "you are showing 'demo' on TWO surfaces at once (webview + zov). Did you mean to? Most users just want "
       "one surface. If you picked zov, close the webview and stop sending to it: `vistrel open -c demo --zov "
       "--swap` (or `kevo-cli tessaril workspace remove-tab --name \"Shots: demo\"`). The broker then stops "
       "pulling the webview tab forward on updates."},
      {"only the skinny webview", 2, "ai", {webview()},
       "mini-skill [surfacing]: 'demo' is only being watched in the SKINNY webview. If the human wants to "
       "inspect images full-size (zoom in the skinny panel can't get bigger than the panel), switch canvases: "
       "`vistrel open -c demo --zov` opens the full-browser zov window (one shared window, a tab per channel, "
       "taskbar flashes orange on updates). Add `--swap` to close the webview tab so zov becomes the channel's "
       "canvas."},
  };
  for (const auto& c : cases) {
    RecordingBudget budget;
    EXPECT_EQ(choose_hints(HintFacts{"demo", c.id, c.source, false, c.viewers}, budget.fn()),
              std::vector<std::string>{c.text})
        << c.name;
  }
}

TEST(InjectResponseJson, MembersInOrderOptionalOnesLeftOut) {
  Entry entry;
  entry.id = 7;
  entry.filename = "a.png";
  entry.path = "/d/c/a.png";
  entry.w = 10;
  entry.h = 20;
  entry.bytes = 3000;
  entry.kb = 2;
  InjectResponse bare{entry, summarize_viewers({})};
  EXPECT_EQ(inject_response_json(bare).dump(),
            R"j({"ok":true,"id":7,"name":"a.png","path":"/d/c/a.png","w":10,"h":20,"kb":2,)j"
            R"j("bytes":3000,"viewers":0,"surfaces":[],"visible_viewers":0,"visible_surfaces":[]})j");

  entry.orig_w = 3000;
  InjectResponse full{entry, summarize_viewers({webview(false), zov("s")})};
  full.surfacing = decide_surfacing(SurfacingFacts{"c", {}, true, true, "zov"});
  full.hints = {"h1"};
  EXPECT_EQ(inject_response_json(full).dump(),
            R"j({"ok":true,"id":7,"name":"a.png","path":"/d/c/a.png","w":10,"h":20,"kb":2,)j"
            R"j("bytes":3000,"original_w":3000,"viewers":2,"surfaces":["webview","zov"],)j"
            R"j("visible_viewers":1,"visible_surfaces":["zov"],"surfacing":{"actions":[{"action":)j"
            R"j("force_open","canvas":"zov","layout":"tab in the shared zov window"}]},)j"
            R"j("hints":["h1"]})j");
}

TEST(InjectResponseJson, FailureIsPlainText) {
  struct Case {
    Status failure;
    http::status status;
  } cases[] = {
      {Status::InvalidArgument("No comma in data URL"), http::status::bad_request},
      {Status::Forbidden("orig_path is read only for requests from this machine"), http::status::forbidden},
      {Status::NoSpace("Failed to write a.png: No space left on device (os error 28)"),
       http::status::insufficient_storage},
      {Status::Failed("Failed to decode PNG: x"), http::status::internal_server_error},
  };
  for (const Case& c : cases) {
    Response res = write_inject_response(c.failure);
    EXPECT_EQ(res.result(), c.status) << c.failure.message();
    EXPECT_EQ(res.body(), c.failure.message());
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  }
}

}  // namespace
