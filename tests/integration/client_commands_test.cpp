// The real executable's client commands against a stand-in broker: what they send, print and
// end with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "images/base64.h"
#include "images/png_meta.h"
#include "support/child_process.h"
#include "support/fake_broker.h"
#include "support/http_client.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using png_test::data_url;
using png_test::png_header;

const std::string& kBinary = vistrel_binary();
const std::string kFakes = std::string(VISTREL_SOURCE_DIR) + "/tests/fakes";

const std::string kCannotDisplay =
    "Hint: You're in Claude Code / a text thread: you CANNOT display images to the human. Reading or capturing a "
    "screenshot loads it into YOUR context, not their view — so NEVER write \"see the screenshot above\" / "
    "\"look at this image\". This viewer is the ONLY way they see it: point them to the viewer or a URL.\n";
const std::string kAreYouSure =
    "Hint: Are you sure the human is seeing the vistrel? Is it open in a webview or zov? Have you verified it's "
    "truly showing?\n";

class ClientCommands : public ::testing::Test {
 protected:
  TempDir dir;
  FakeBroker broker;

  std::string write_file(const std::string& name, const std::string& bytes) {
    const auto path = dir.path() / name;
    ::write_file(path, bytes);
    return path.string();
  }

  ChildRun run(std::vector<std::string> args, ChildOptions opts = {}) {
    args.insert(args.begin(), kBinary);
    return run_child(args, opts);
  }

  /// Runs a command with `--port` of the stand-in broker.
  ChildRun run_on_broker(std::vector<std::string> args, ChildOptions opts = {}) {
    args.push_back("--port");
    args.push_back(broker.port_text());
    return run(std::move(args), std::move(opts));
  }

  json only_body(const std::string& target) {
    const auto reqs = broker.requests();
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.size() != 1) return nullptr;
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, target);
    return json::parse(reqs[0].body);
  }
};

TEST_F(ClientCommands, InjectPostsSortedBodyAndReportsTheShot) {
  const std::string shot = write_file("big.png", png_header(1600, 900));
  broker.answer_json("/api/shots",
                     R"({"ok":true,"id":1,"name":"big-shot.png","path":"/data/demo/big-shot.png","w":1400,"h":788,)"
                     R"("kb":42,"bytes":43008,"original_w":1600,"original_h":900,"viewers":0,"surfaces":[],)"
                     R"("visible_viewers":0,"visible_surfaces":[],"surfacing":{"actions":[{"action":"force_open",)"
                     R"("canvas":"webview","layout":"slim 20% right-side webview"}]},"hints":["first shot here"]})");
  const ChildRun r = run_on_broker({"inject", "-c", "demo", "-d", "Homepage after redesign", shot});
  EXPECT_EQ(r.status, 0) << r.err;

  const auto reqs = broker.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"channel":"demo","context":null,"description":"Homepage after redesign","image":")" +
                              data_url(png_header(1600, 900)) +
                              R"(","orig_path":null,"source":"cli","thread":null})");
  EXPECT_NE(reqs[0].head.find("Content-Type: application/json\r\n"), std::string::npos);

  EXPECT_EQ(r.out,
            "OK: Injected big-shot.png (1400x788, orig 1600x900, 42 KB) into channel demo\n"
            "     Saved to: /data/demo/big-shot.png\n"
            "OK: Broker: nobody was watching — force-opening this channel's chosen canvas (webview) now. Re-check "
            "with `vistrel viewers` before assuming the human sees it.\n");
  EXPECT_EQ(r.err, "Hint: Auto-resized from 1600x900 → 1400x788; original size recorded.\n"
                   "WARN: NO live viewer is connected to 'demo' — the human is NOT seeing this shot.\n"
                   "Hint: first shot here\n" +
                       kCannotDisplay + kAreYouSure);
}

TEST_F(ClientCommands, InjectCarriesDeclaredSizesMetaAndChildWindows) {
  const std::string shot = write_file("small.png", png_header(1200, 800));
  const std::string child = write_file("child.png", "child bytes");
  const std::string meta = write_file(
      "meta.json", R"({"shotId":"k1","origWidth":2400,"origHeight":1600,"extra":1,"screenshots":[)"
                   R"({"localSafePath":")" + child + R"(","hwnd":7,"title":"Menu"},)"
                   R"({"localFullPath":")" + (dir.path() / "gone.png").string() + R"("}]})");
  std::filesystem::create_symlink(dir.path() / "small.png", dir.path() / "link.png");

  struct Case {
    const char* name;
    std::vector<std::string> extra;
    json orig_w, orig_h, orig_path;
    bool meta;
  } cases[] = {
      {"native", {"--native"}, 1200, 800, nullptr, false},
      {"width and height", {"--orig-w", "3000", "--orig-h", "2000", "--native"}, 3000, 2000, nullptr, false},
      {"orig-file resolved", {"--orig-file", (dir.path() / "." / "link.png").string()}, 1200, 800,
       std::filesystem::canonical(dir.path() / "small.png").string(), false},
      {"meta document", {"--meta", meta}, 2400, 1600, nullptr, true},
      {"option beats document", {"--meta", meta, "--orig-w", "800"}, 800, 1600, nullptr, true},
  };
  for (const auto& c : cases) {
    FakeBroker fresh;
    fresh.answer_json("/api/shots", R"({"ok":true,"w":1200,"h":800,"viewers":1,"visible_viewers":1})");
    std::vector<std::string> args = {kBinary, "inject", "-c", "demo", "-d", "Dialog with menu", "-s", "kd",
                                     "--thread", "T", "--context", "C", "--port", fresh.port_text()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(shot);
    const ChildRun r = run_child(args);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    const auto reqs = fresh.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    const json body = json::parse(reqs[0].body);
    EXPECT_EQ(body["orig_w"], c.orig_w) << c.name;
    EXPECT_EQ(body["orig_h"], c.orig_h) << c.name;
    EXPECT_EQ(body["orig_path"], c.orig_path) << c.name;
    EXPECT_EQ(body["source"], "kd") << c.name;
    EXPECT_EQ(body["thread"], "T") << c.name;
    EXPECT_EQ(body["context"], "C") << c.name;
    EXPECT_EQ(body.contains("meta"), c.meta) << c.name;
    EXPECT_EQ(body.contains("popups"), c.meta) << c.name;
    if (c.meta) {
      EXPECT_EQ(body["meta"], json::parse(R"({"shotId":"k1","coordMap":null,"ownedPopupCount":null,"width":null,
          "height":null,"origWidth":2400,"origHeight":1600,"note":null})"));
      EXPECT_EQ(body["popups"], json::parse(R"([{"image":")" + data_url("child bytes") +
                                            R"(","hwnd":7,"title":"Menu","kind":null,"shotId":null,"coordMap":null}])"));
      EXPECT_EQ(r.err.rfind("WARN: child-window img " + (dir.path() / "gone.png").string() +
                                " unreadable (No such file or directory (os error 2)) — skipped\n",
                            0),
                0u)
          << r.err;
    }
  }
}

TEST_F(ClientCommands, InjectRefusalsSendNothing) {
  const std::string small = write_file("small.png", png_header(1200, 800));
  const std::string bad_meta = write_file("bad.json", "{oops");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string first_err_line;
  } cases[] = {
      {"no description", {"inject", "-c", "demo", small}, "ERROR: Missing --desc flag. Every screenshot needs a description."},
      {"short description", {"inject", "-c", "demo", "-d", "short", small}, "ERROR: Description too short: \"short\""},
      {"small PNG blind", {"inject", "-c", "demo", "-d", "A small capture", small},
       "ERROR: Original resolution required — refusing to inject 1200x800 blind."},
      {"width alone", {"inject", "-c", "demo", "-d", "A small capture", "--orig-w", "800", small},
       "ERROR: Give BOTH --orig-w and --orig-h, or use --orig-file, or --native."},
      {"orig-file missing", {"inject", "-c", "demo", "-d", "A small capture", "--orig-file", "/nonexistent/o.png",
                             "--orig-w", "1", "--orig-h", "2", small},
       "ERROR: Failed to read --orig-file /nonexistent/o.png: No such file or directory (os error 2)"},
      {"meta missing", {"inject", "-c", "demo", "-d", "A small capture", "--meta", "/nonexistent/m.json", small},
       "ERROR: Failed to read --meta /nonexistent/m.json: No such file or directory (os error 2)"},
      {"meta not JSON", {"inject", "-c", "demo", "-d", "A small capture", "--meta", bad_meta, small},
       "ERROR: --meta " + bad_meta + " is not valid JSON: key must be a string at line 1 column 2"},
      {"file missing", {"inject", "-c", "demo", "-d", "A small capture", "/nonexistent/f.png"},
       "ERROR: Failed to read /nonexistent/f.png: No such file or directory (os error 2)"},
      {"file missing native", {"inject", "-c", "demo", "-d", "A small capture", "--native", "/nonexistent/f.png"},
       "ERROR: Failed to read /nonexistent/f.png: No such file or directory (os error 2)"},
      {"paste without description", {"paste", "-c", "demo", small}, "ERROR: Missing --desc flag. Every screenshot needs a description."},
      {"paste file missing", {"paste", "-c", "demo", "-d", "A pasted thing", "/nonexistent/f.png"},
       "ERROR: Failed to read /nonexistent/f.png: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const ChildRun r = run_on_broker(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_err_line) << c.name;
  }
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(ClientCommands, StandardInputIsSentUnchecked) {
  broker.answer_json("/api/shots", R"({"ok":true})");
  ChildOptions opts;
  opts.stdin_text = png_header(300, 200) + "rest";
  const ChildRun r = run_on_broker({"inject", "-c", "demo", "-d", "From a pipe here", "-"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  const json body = only_body("/api/shots");
  EXPECT_EQ(body["image"], data_url(png_header(300, 200) + "rest"));
  EXPECT_FALSE(body.contains("orig_w"));
  EXPECT_EQ(r.out, "OK: Injected ? (0x0, null KB) into channel demo\n     Saved to: ?\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ClientCommands, UnreadableStandardInputIsStatus101) {
  // A directory as standard input opens but cannot be read.
  const ChildRun r = run_child({"sh", "-c", "exec \"$0\" inject -c demo -d 'From a pipe here' --port \"$1\" - < /",
                                   kBinary, broker.port_text()});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("Failed to read stdin"), std::string::npos) << r.err;
  EXPECT_TRUE(broker.requests().empty());
}

TEST_F(ClientCommands, PasteSendsOnlyChannelImageAndDescription) {
  const std::string shot = write_file("p.png", png_header(2800, 1400));
  broker.answer_json("/api/paste", R"({"ok":true,"name":"pasted.png","path":"/d/pasted.png","w":1400,"h":700,)"
                                   R"("kb":3,"original_w":2800,"original_h":1400,"viewers":2,"visible_viewers":0,)"
                                   R"("surfaces":["zov","zov"],"visible_surfaces":[]})");
  const ChildRun r = run_on_broker({"paste", "-c", "demo", "-d", "Full page resized", "-s", "other", shot});
  EXPECT_EQ(r.status, 0) << r.err;
  const json body = only_body("/api/paste");
  EXPECT_EQ(body, (json{{"channel", "demo"}, {"dataUrl", data_url(png_header(2800, 1400))},
                        {"description", "Full page resized"}}));
  EXPECT_EQ(r.out, "OK: Injected pasted.png (1400x700, orig 2800x1400, 3 KB) into channel demo\n"
                   "     Saved to: /d/pasted.png\n");
  EXPECT_EQ(r.err,
            "Hint: Auto-resized from 2800x1400 → 1400x700; original size recorded.\n"
            "WARN: 2 viewer(s) connected to 'demo' [zov ×2] but ALL are BACKGROUNDED / minimized — the human is NOT "
            "looking right now.\n" +
                kCannotDisplay + kAreYouSure +
                "Hint: A zov viewer is backgrounded and I could NOT flash it (no ?session= handle). Nudge it "
                "yourself: `kevo-desktop browser_alert_window {sessionId}` — never force the zov window to the "
                "front.\n");
}

TEST_F(ClientCommands, BrokerFailures) {
  const std::string shot = write_file("big.png", png_header(2000, 2000));
  broker.answer_json("/api/shots", R"({"ok":false,"error":"disk full"})");
  const ChildRun refused = run_on_broker({"inject", "-c", "demo", "-d", "A large capture", shot});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ERROR: Server error: {\"error\":\"disk full\",\"ok\":false}\n");

  // A refusal in plain words is printed as the broker wrote it, with its status.
  struct Refusal {
    const char* command;
    const char* route;
    int status;
    const char* text;
  } refusals[] = {
      {"paste", "/api/paste", 422, "missing field `dataUrl`"},
      {"inject", "/api/shots", 507, "Failed to write a.png: No space left on device (os error 28)"},
      {"inject", "/api/shots", 400, "Failed to store a.png: File name too long (os error 36)"},
      {"inject", "/api/shots", 500, "Failed to decode PNG: broken"},
  };
  for (const Refusal& c : refusals) {
    broker.answer(c.route, c.status, "text/plain; charset=utf-8", c.text);
    const ChildRun plain = run_on_broker({c.command, "-c", "demo", "-d", "A large capture", shot});
    EXPECT_EQ(plain.status, 1) << c.text;
    EXPECT_EQ(plain.out, "") << c.text;
    EXPECT_EQ(plain.err, "ERROR: Server error (HTTP " + std::to_string(c.status) + "): " + c.text + "\n");
  }
  // An answer that is neither JSON nor a plain-text refusal is still the client's failure.
  broker.answer("/api/paste", 200, "text/html", "<p>not json</p>");
  const ChildRun odd = run_on_broker({"paste", "-c", "demo", "-d", "A large capture", shot});
  EXPECT_EQ(odd.status, 1);
  EXPECT_EQ(odd.err.rfind("ERROR: Invalid JSON: ", 0), 0u) << odd.err;
  EXPECT_NE(odd.err.find("\nHint: Is `vistrel serve` running? Start with: vistrel serve &\n"), std::string::npos);

  const ChildRun down = run({"inject", "-c", "demo", "-d", "A large capture", "--port",
                              std::to_string(free_port()), shot});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.out, "");
  EXPECT_EQ(down.err, "ERROR: Connection refused: Connection refused (os error 111)\n"
                      "Hint: Is `vistrel serve` running? Start with: vistrel serve &\n");
}

TEST_F(ClientCommands, Health) {
  broker.answer_json("/health", R"({"version":"0.22.0","channels":["a","b","c"]})");
  const ChildRun r = run_on_broker({"health"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK: Vistrel broker v0.22.0 running on port " + broker.port_text() + " with 3 channel(s)\n");
  EXPECT_EQ(r.err, "WARN: Broker is v0.22.0 but this CLI is v" + std::string(VISTREL_VERSION) +
                       " - restart the broker to match (kill its pid, then `kevo-vistrel serve &`).\n");
  ASSERT_EQ(broker.requests().size(), 1u);
  EXPECT_EQ(broker.requests()[0].head,
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + broker.port_text() + "\r\nConnection: close\r\n\r\n");

  const std::string port = std::to_string(free_port());
  const ChildRun down = run({"health", "--port", port});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, "ERROR: Cannot connect to vistrel on port " + port +
                          "\nHint: Start with: vistrel serve &\nConnection refused: Connection refused (os error 111)\n");
}

TEST_F(ClientCommands, ViewersVerdictStatuses) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string out, err_start;
  } cases[] = {
      {"on-screen", R"({"viewers":2,"visible":1,"visible_surfaces":["zov"],"surfaces":["zov","webview"]})", 0,
       "OK: 1 of 2 viewer(s) ON-SCREEN [zov] watching 'my chan' — a human can see it.\n", ""},
      {"backgrounded", R"({"viewers":2,"visible":0,"surfaces":["zov","webview"]})", 4, "",
       "WARN: 2 viewer(s) connected to 'my chan' [zov, webview] but ALL are BACKGROUNDED"},
      {"nobody", R"({"viewers":0,"visible":0,"surfaces":[]})", 3, "",
       "WARN: NO live viewer connected to 'my chan' — nothing you inject here is being seen.\nHint: Open it: "},
  };
  for (const auto& c : cases) {
    FakeBroker fresh;
    fresh.answer_json("/api/viewer-status?channel=my%20chan", c.answer);
    const ChildRun r = run({"viewers", "-c", "my chan", "--port", fresh.port_text()});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.name << ": " << r.err;
  }
  const std::string port = std::to_string(free_port());
  const ChildRun down = run({"viewers", "-c", "demo", "--port", port});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, "ERROR: Cannot connect to vistrel on port " + port +
                          ": Connection refused: Connection refused (os error 111)\nHint: Start it first: vistrel serve &\n");
}

TEST_F(ClientCommands, ViewersProbesTheUrlWithCurl) {
  broker.answer_json("/api/viewer-status?channel=demo", R"({"viewers":0,"visible":0})");
  const std::string log = (dir.path() / "curl.log").string();
  const std::string path = kFakes + ":" + std::getenv("PATH");
  struct Case {
    const char* name;
    std::string code;
    std::string line;
  } cases[] = {
      {"reachable", "200", "OK: Endpoint reachable (HTTP 200): http://host/log/\n"},
      {"redirect", "302", "OK: Endpoint reachable (HTTP 302): http://host/log/\n"},
      {"unreachable", "000",
       "WARN: Endpoint NOT reachable (HTTP 000): http://host/log/ — that surface can't be showing the viewer.\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log);
    ChildOptions opts;
    opts.env = {{"PATH", path}, {"FAKE_CURL_LOG", log}, {"FAKE_CURL_CODE", c.code}};
    const ChildRun r = run_on_broker({"viewers", "-c", "demo", "--url", "http://host/log/"}, opts);
    EXPECT_EQ(r.status, 3) << c.name;  // the probe never changes the verdict
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(c.line), std::string::npos) << c.name << ": " << all;
    EXPECT_EQ(read_file(log), "-sS\n-o\n/dev/null\n-m\n8\n-w\n%{http_code}\nhttp://host/log/\n\n") << c.name;
  }

  ChildOptions no_curl;
  no_curl.env = {{"PATH", dir.path().string()}};
  const ChildRun r = run_on_broker({"viewers", "-c", "demo", "--url", "http://host/log/"}, no_curl);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("WARN: Could not probe endpoint http://host/log/: No such file or directory (os error 2)\n", 0),
            0u)
      << r.err;
}

TEST_F(ClientCommands, ChannelsTable) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  broker.answer_json("/api/channels",
                     json::array({{{"channel", "demo"}, {"shots", 12}, {"last_epoch", now - 90}, {"viewers", 2},
                                   {"visible", 1}, {"surfaces", {"zov", "webview"}}},
                                  {{"channel", "old"}, {"shots", 3}, {"last_epoch", now - 2 * 86400 - 100},
                                   {"viewers", 0}, {"visible", 0}, {"surfaces", json::array()}}})
                         .dump());
  const ChildRun r = run_on_broker({"channels"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " ACTIVITY  SHOTS  WATCHING              CHANNEL\n"
                   "   1m ago     12  ● 1/2 on-screen [zov, webview]  demo\n"
                   "   2d ago      3  —  nobody             old\n"
                   "\n"
                   "2 channels · 1 with a live viewer right now.\n");
  EXPECT_EQ(r.err, "");

  const ChildRun recent = run_on_broker({"channels", "--since-min", "10", "--limit", "0"});
  EXPECT_EQ(recent.status, 0);
  EXPECT_EQ(recent.out, " ACTIVITY  SHOTS  WATCHING              CHANNEL\n\n1 channels · 1 with a live viewer right now.\n");

  const std::string port = std::to_string(free_port());
  const ChildRun down = run({"channels", "--port", port});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, "ERROR: Cannot connect to vistrel on port " + port +
                          ": Connection refused: Connection refused (os error 111)\nHint: Start it: vistrel serve &\n");
}

}  // namespace
