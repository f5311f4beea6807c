// `inject` and `paste` of the real CLI against the real broker: what the agent is told,
// what lands on disk and in the broker's lists, and what the viewers receive.

#include <regex>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "e2e_support.h"
#include "images/png_meta.h"

namespace {

using namespace e2e;

const std::string kAlwaysHints =
    "Hint: You're in Claude Code / a text thread: you CANNOT display images to the human. Reading or capturing a "
    "screenshot loads it into YOUR context, not their view — so NEVER write \"see the screenshot above\" / "
    "\"look at this image\". This viewer is the ONLY way they see it: point them to the viewer or a URL.\n"
    "Hint: Are you sure the human is seeing the vistrel? Is it open in a webview or zov? Have you verified it's "
    "truly showing?\n";

std::string first_shot_line(const std::string& c) { return "Hint: " + e2e::first_shot_hint(c) + "\n"; }

std::string open_it_hint(const std::string& c) {
  return "Hint: Open it, then RE-CHECK: `vistrel open -c " + c +
         " --skinny` (preferred: a slim right-side auto-updating panel) — or load it in zov / on the phone — then "
         "`vistrel viewers -c " + c + "`.\n";
}

// The stored name that the OK line reports.
std::string injected_name(const std::string& out) {
  std::smatch m;
  static const std::regex line("^OK: Injected (\\S+) \\(");
  return std::regex_search(out, m, line) ? m[1].str() : std::string();
}

class InjectCli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.ready()) << broker_.err(); }

  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = broker_.root() / name;
    EXPECT_TRUE(write_whole_file(p, bytes).ok());
    return p;
  }

  fs::path channel_dir(const std::string& channel) const {
    return fs::weakly_canonical(broker_.data_dir()) / channel;
  }

  BrokerProcess broker_{quiet_broker()};
};

struct PresenceCase {
  const char* name;
  const char* command;    ///< "inject" or "paste"
  const char* channel;
  const char* ws_target;  ///< nullptr: nobody watches
  const char* hello;
  std::string ok_line;    ///< the presence line on stdout, or empty
  std::string err;        ///< all of stderr
};

TEST_F(InjectCli, PresenceLinesAndHintsFollowTheRealViewers) {
  const fs::path shot = write_file("shot.png", png(10, 10));
  const PresenceCase cases[] = {
      {"inject, nobody watching", "inject", "p-none", nullptr, "", "",
       "WARN: NO live viewer is connected to 'p-none' — the human is NOT seeing this shot.\n" +
           first_shot_line("p-none") + kAlwaysHints + open_it_hint("p-none")},
      {"inject, a viewer of every channel", "inject", "p-all", "/ws/_all", "",
       "OK: 1 of 1 viewer(s) ON-SCREEN [browser] — a human can see this shot.",
       first_shot_line("p-all") + kAlwaysHints},
      {"inject, a backgrounded channel viewer", "inject", "p-bg", "/ws/p-bg",
       R"({"type":"hello","surface":"mobile","visible":false})", "",
       "WARN: 1 viewer(s) connected to 'p-bg' [mobile] but ALL are BACKGROUNDED / minimized — the human is NOT "
       "looking right now.\n" +
           first_shot_line("p-bg") + kAlwaysHints},
      {"inject, a viewer of another channel", "inject", "p-other", "/ws/elsewhere", "", "",
       "WARN: NO live viewer is connected to 'p-other' — the human is NOT seeing this shot.\n" +
           first_shot_line("p-other") + kAlwaysHints + open_it_hint("p-other")},
      {"paste, a channel viewer", "paste", "p-paste", "/ws/p-paste", "",
       "OK: 1 of 1 viewer(s) ON-SCREEN [browser] — a human can see this shot.", kAlwaysHints},
      {"paste, nobody watching", "paste", "p-paste-none", nullptr, "", "",
       "WARN: NO live viewer is connected to 'p-paste-none' — the human is NOT seeing this shot.\n" + kAlwaysHints +
           open_it_hint("p-paste-none")},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TestViewer> viewer;
    std::string key;
    if (c.ws_target) {
      viewer = open_viewer(broker_, c.ws_target, c.hello);
      ASSERT_TRUE(viewer) << c.name;
      key = std::string(c.ws_target).substr(4);
      const bool hidden = std::string(c.hello).find("false") != std::string::npos;
      ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, key)["visible"] == (hidden ? 0 : 1); })) << c.name;
    }
    std::vector<std::string> args = {c.command, "-c", c.channel, "-d", "presence check shot"};
    if (std::string(c.command) == "inject") args.push_back("--native");
    args.push_back(shot.string());
    const ChildRun r = run_cli(broker_, args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    const std::string size = std::string(c.command) == "inject" ? "10x10, orig 10x10" : "10x10";
    std::string out = "OK: Injected presence-check-shot.png (" + size + ", 0 KB) into channel " + c.channel +
                      "\n     Saved to: " + (channel_dir(c.channel) / "presence-check-shot.png").string() + "\n";
    if (!c.ok_line.empty()) out += c.ok_line + "\n";
    EXPECT_EQ(r.out, out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (viewer) {
      viewer->close();
      ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, key)["viewers"] == 0; })) << c.name;
    }
  }
}

TEST_F(InjectCli, FirstShotHintGoesWithIdOneOnly) {
  const fs::path shot = write_file("shot.png", png(10, 10));
  const auto run = [&](const char* command, const char* channel) {
    std::vector<std::string> args = {command, "-c", channel, "-d", "hint check shot"};
    if (std::string(command) == "inject") args.push_back("--native");
    args.push_back(shot.string());
    return run_cli(broker_, args);
  };
  EXPECT_EQ(run("paste", "q").err.find("first shot in"), std::string::npos) << "a paste carries no hints";
  const ChildRun second = run("inject", "q");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err.find("first shot in"), std::string::npos) << "the paste took id 1: " << second.err;
  EXPECT_EQ(shots_of(broker_, "q").back()["id"], 2);
  EXPECT_NE(run("inject", "r").err.find(first_shot_line("r")), std::string::npos);
  EXPECT_EQ(run("inject", "r").err.find("first shot in"), std::string::npos);
}

TEST_F(InjectCli, LargeShotIsShrunkByTheBrokerWithItsOriginalSizeRecorded) {
  struct Case {
    const char* command;
    const char* channel;
    std::uint32_t w, h, stored_w, stored_h;
    const char* source;
  } cases[] = {
      {"inject", "big-inject", 2000, 1000, 1400, 700, "cli"},
      {"paste", "big-paste", 1000, 2800, 500, 1400, "clipboard"},
  };
  for (const auto& c : cases) {
    const fs::path big = write_file(std::string(c.command) + ".png", png(c.w, c.h));
    const ChildRun r = run_cli(broker_, {c.command, "-c", c.channel, "-d", "full page before shrink", big.string()});
    ASSERT_EQ(r.status, 0) << c.command << ": " << r.err;
    const std::string orig = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string stored = std::to_string(c.stored_w) + "x" + std::to_string(c.stored_h);
    EXPECT_EQ(r.out.rfind("OK: Injected full-page-before-shrink.png (" + stored + ", orig " + orig + ", ", 0), 0u)
        << c.command << ": " << r.out;
    EXPECT_EQ(r.err.rfind("Hint: Auto-resized from " + orig + " → " + stored + "; original size recorded.\n", 0), 0u)
        << c.command << ": " << r.err;

    const fs::path png_path = channel_dir(c.channel) / "full-page-before-shrink.png";
    const auto file = read_whole_file(png_path);
    ASSERT_TRUE(file) << c.command;
    EXPECT_EQ(png_dimensions(*file).w, c.stored_w) << c.command;
    EXPECT_EQ(png_dimensions(*file).h, c.stored_h) << c.command;
    const json sidecar = json::parse(read_whole_file(png_path.parent_path() / "full-page-before-shrink.json").value_or("{}"));
    EXPECT_EQ(sidecar["orig_w"], c.w) << c.command;
    EXPECT_EQ(sidecar["orig_h"], c.h) << c.command;

    const HttpReply listed = http_get(broker_.port(), std::string("/api/shots?channel=") + c.channel);
    ASSERT_EQ(listed.result_int(), 200);
    const auto entries = nlohmann::ordered_json::parse(listed.body());
    ASSERT_EQ(entries.size(), 1u) << c.command;
    const auto& e = entries[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : e.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "filename", "description", "w", "h", "orig_w",
                                              "orig_h", "bytes", "kb", "source", "path", "png_meta"}))
        << c.command << ": " << listed.body();
    EXPECT_EQ(e["id"], 1);
    EXPECT_EQ(e["filename"], "full-page-before-shrink.png");
    EXPECT_EQ(e["description"], "full page before shrink");
    EXPECT_EQ(e["w"], c.stored_w);
    EXPECT_EQ(e["h"], c.stored_h);
    EXPECT_EQ(e["orig_w"], c.w);
    EXPECT_EQ(e["orig_h"], c.h);
    EXPECT_EQ(e["bytes"], file->size());
    EXPECT_EQ(e["kb"], file->size() / 1024);
    EXPECT_EQ(e["source"], c.source);
    EXPECT_EQ(e["path"], png_path.string());

    const HttpReply served =
        http_get(broker_.port(), std::string("/shots/") + c.channel + "/full-page-before-shrink.png");
    EXPECT_EQ(served.result_int(), 200);
    EXPECT_EQ(served.body(), *file) << c.command;
  }
}

TEST_F(InjectCli, ChildWindowsFromMetaAreStoredBesideTheShot) {
  const fs::path shot = write_file("dialog.png", png(1200, 800));
  const std::string menu = png(120, 80);
  const std::string dialog = png(2000, 1600);  // child windows are never shrunk
  const fs::path menu_path = write_file("menu.png", menu);
  const fs::path dialog_path = write_file("dialog-child.png", dialog);
  const fs::path gone = broker_.root() / "gone.png";
  json doc = {{"shotId", "k1"},
              {"origWidth", 2400},
              {"origHeight", 1600},
              {"coordMap", {{"scale", 2}}},
              {"screenshots",
               {{{"localSafePath", menu_path.string()}, {"hwnd", 7}, {"title", "Menu"}, {"kind", "dropdown"}},
                {{"localFullPath", gone.string()}, {"title", "Gone"}},
                {{"localSafePath", dialog_path.string()}, {"title", "Dialog"}}}}};
  const fs::path meta = write_file("meta.json", doc.dump());

  const ChildRun r = run_cli(broker_, {"inject", "-c", "kids", "-d", "dialog with its menu open", "--meta",
                                        meta.string(), shot.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(injected_name(r.out), "dialog-with-its-menu-open.png");
  EXPECT_NE(r.out.find("(1200x800, orig 2400x1600, "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("WARN: child-window img " + gone.string() +
                            " unreadable (No such file or directory (os error 2)) — skipped\n",
                        0),
            0u)
      << r.err;

  const fs::path dir = channel_dir("kids");
  EXPECT_EQ(files_below(dir), (std::vector<std::string>{"dialog-with-its-menu-open.json", "dialog-with-its-menu-open.png",
                                                        "dialog-with-its-menu-open__popup1.png",
                                                        "dialog-with-its-menu-open__popup2.png"}));
  EXPECT_EQ(read_whole_file(dir / "dialog-with-its-menu-open__popup1.png"), menu);
  EXPECT_EQ(read_whole_file(dir / "dialog-with-its-menu-open__popup2.png"), dialog);

  const json entries = shots_of(broker_, "kids");
  ASSERT_EQ(entries.size(), 1u) << entries;
  const json& popups = entries[0]["popups"];
  ASSERT_EQ(popups.size(), 2u) << popups;
  EXPECT_EQ(popups[0]["filename"], "dialog-with-its-menu-open__popup1.png");
  EXPECT_EQ(popups[0]["w"], 120);
  EXPECT_EQ(popups[0]["h"], 80);
  EXPECT_EQ(popups[0]["kb"], menu.size() / 1024);
  EXPECT_EQ(popups[0]["title"], "Menu");
  EXPECT_EQ(popups[0]["hwnd"], 7);
  EXPECT_EQ(popups[0]["kind"], "dropdown");
  EXPECT_FALSE(popups[0].contains("image"));
  EXPECT_EQ(popups[1]["filename"], "dialog-with-its-menu-open__popup2.png");
  EXPECT_EQ(popups[1]["w"], 2000);
  EXPECT_EQ(popups[1]["title"], "Dialog");
  EXPECT_EQ(entries[0]["meta"], json::parse(R"({"shotId":"k1","coordMap":{"scale":2},"ownedPopupCount":null,
      "width":null,"height":null,"origWidth":2400,"origHeight":1600,"note":null})"));
  EXPECT_EQ(entries[0]["orig_w"], 2400);
  EXPECT_EQ(entries[0]["orig_h"], 1600);

  const json sidecar = json::parse(read_whole_file(dir / "dialog-with-its-menu-open.json").value_or("{}"));
  EXPECT_EQ(sidecar["popups"], popups);
  EXPECT_EQ(sidecar["meta"], entries[0]["meta"]);
}

TEST_F(InjectCli, StandardInputIsStoredAsSent) {
  const std::string small = png(300, 200);  // as a file it would be refused without its original size
  for (const char* command : {"inject", "paste"}) {
    const std::string channel = std::string("pipe-") + command;
    const ChildRun r = run_cli(broker_, {command, "-c", channel, "-d", "piped in capture", "-"}, small);
    ASSERT_EQ(r.status, 0) << command << ": " << r.err;
    EXPECT_EQ(r.out.rfind("OK: Injected piped-in-capture.png (300x200, 0 KB) into channel " + channel + "\n", 0), 0u)
        << command << ": " << r.out;
    EXPECT_EQ(read_whole_file(channel_dir(channel) / "piped-in-capture.png"), small) << command;
    const json entries = shots_of(broker_, channel);
    ASSERT_EQ(entries.size(), 1u) << command;
    EXPECT_FALSE(entries[0].contains("orig_w")) << command;
    EXPECT_FALSE(entries[0].contains("orig_h")) << command;
  }
}

TEST_F(InjectCli, RefusedShotsNeverReachTheBroker) {
  const fs::path small = write_file("small.png", png(1200, 800));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string first_err_line;
  } cases[] = {
      {"no description", {"inject", "-c", "nope", small.string()},
       "ERROR: Missing --desc flag. Every screenshot needs a description."},
      {"short description", {"inject", "-c", "nope", "-d", "short", "--native", small.string()},
       "ERROR: Description too short: \"short\""},
      {"paste short description", {"paste", "-c", "nope", "-d", "tiny", small.string()},
       "ERROR: Description too short: \"tiny\""},
      {"pre-shrunk without original size", {"inject", "-c", "nope", "-d", "a pre-shrunk capture", small.string()},
       "ERROR: Original resolution required — refusing to inject 1200x800 blind."},
      {"width without height",
       {"inject", "-c", "nope", "-d", "a pre-shrunk capture", "--orig-w", "2400", small.string()},
       "ERROR: Give BOTH --orig-w and --orig-h, or use --orig-file, or --native."},
      {"short description on stdin", {"inject", "-c", "nope", "-d", "pipe", "-"},
       "ERROR: Description too short: \"pipe\""},
  };
  for (const auto& c : cases) {
    const ChildRun r = run_cli(broker_, c.args, png(20, 20));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_err_line) << c.name;
  }
  EXPECT_EQ(get_json(broker_, "/api/channels"), json::array());
  EXPECT_FALSE(fs::exists(broker_.data_dir() / "nope"));
}

TEST_F(InjectCli, ViewersReceiveCliShotsInIdOrder) {
  auto all = open_viewer(broker_, "/ws/_all");
  auto channel = open_viewer(broker_, "/ws/ordered");
  ASSERT_TRUE(all && channel);
  const fs::path shot = write_file("shot.png", png(16, 9));
  const auto inject = [&](const std::string& c, const std::string& description) {
    const ChildRun r = run_cli(broker_, {"inject", "-c", c, "-d", description, "--native", shot.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return injected_name(r.out);
  };
  const std::vector<std::string> names = {inject("ordered", "first ordered shot"),
                                          inject("ordered", "second ordered shot"),
                                          inject("side", "a shot on the side"),
                                          inject("ordered", "third ordered shot")};
  const struct {
    const char* channel;
    int id;
  } expected[] = {{"ordered", 1}, {"ordered", 2}, {"side", 1}, {"ordered", 3}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto text = all->read(5s);
    ASSERT_TRUE(text) << "message " << i;
    EXPECT_EQ(text->rfind(std::string(R"({"channel":")") + expected[i].channel + R"(","entry":{"bytes":)", 0), 0u)
        << *text;
    const json m = json::parse(*text);
    EXPECT_EQ(m["type"], "entry");
    EXPECT_EQ(m["entry"]["id"], expected[i].id) << i;
    EXPECT_EQ(m["entry"]["filename"], names[i]) << i;
    EXPECT_EQ(m["entry"]["source"], "cli") << i;
    EXPECT_EQ(m["entry"]["orig_w"], 16) << i;
  }
  for (int id : {1, 2, 3}) {
    const auto text = channel->read(5s);
    ASSERT_TRUE(text) << id;
    const json m = json::parse(*text);
    EXPECT_FALSE(m.contains("channel")) << *text;
    EXPECT_EQ(m["entry"]["id"], id);
  }
}

}  // namespace
