// The shipped read-hook script, run by real bash and jq with a stand-in `vistrel`
// (and a `sleep` that only records) from tests/fakes first on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/installer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;

class ReadHookScript : public testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_ / "project");
    hook_ = root_ / "vistrel-on-read.sh";
    write_file(hook_, std::string(read_hook_script()));
    log_ = root_ / "calls.log";
  }

  /// Runs the hook with `payload` on standard input; gives its exit status.
  int run(const std::string& payload, std::map<std::string, std::string> env = {}, bool fakes_on_path = true) {
    const fs::path input = root_ / "payload.json";
    write_file(input, payload);
    std::map<std::string, std::string> vars = {
        {"HOME", home_.string()},
        {"PATH", (fakes_on_path ? std::string(VISTREL_SOURCE_DIR) + "/tests/fakes:" : "") + "/usr/bin:/bin"},
        {"FAKE_VISTREL_LOG", log_.string()},
        {"FAKE_SLEEP_LOG", log_.string()},
    };
    for (auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> env_text;
    for (auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bash = "/bin/bash", script = hook_.string();
    char* argv[] = {bash.data(), script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (root_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    const int rc = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// The recorded calls, each as {"cmd", "args", "cwd"}.
  std::vector<json> calls() const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  /// The recorded calls as "cmd arg arg ..." lines without the background serve, in order.
  std::vector<Args> foreground_calls() const {
    std::vector<Args> out;
    for (const auto& c : calls()) {
      Args a = {c["cmd"].get<std::string>()};
      for (const auto& x : c["args"]) a.push_back(x.get<std::string>());
      if (a.size() >= 2 && a[1] == "serve") continue;
      out.push_back(a);
    }
    return out;
  }
  /// The working directories of the background serve runs, once they have been logged.
  std::vector<std::string> serve_dirs(std::size_t expected) const {
    std::vector<std::string> dirs;
    for (int i = 0; i < 100; ++i) {
      dirs.clear();
      for (const auto& c : calls())
        if (c["args"].size() == 1 && c["args"][0] == "serve") dirs.push_back(c["cwd"]);
      if (dirs.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return dirs;
  }

  static std::string read_payload(const std::string& path, const std::string& extra = "") {
    return json{{"tool_name", "Read"}, {"tool_input", {{"file_path", path}}}}.dump().insert(1, extra);
  }

  static Args inject(const std::string& base, const std::string& source, const Args& tail) {
    Args a = {"vistrel", "inject", "-c", "read-captures", "-d",
              "Auto-captured screenshot Claude read for analysis: " + base, "-s", source};
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  }

  TempDir dir_{"vistrel-hook"};
  const fs::path root_ = dir_.path();
  fs::path home_, hook_, log_;
};

const Args kHealth = {"vistrel", "health"};

TEST_F(ReadHookScript, ImageReadIsInjected) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  EXPECT_EQ(run(read_payload(img.string())), 0);
  EXPECT_EQ(foreground_calls(), (std::vector<Args>{kHealth, inject("a.png", "read-hook", {"--native", img.string()})}));
}

TEST_F(ReadHookScript, NothingHappensCases) {
  const fs::path png = root_ / "shots/b.png";
  const fs::path gif = root_ / "shots/b.gif";
  const fs::path stored = root_ / "proj/screenshots/vistrel/demo/c.png";
  for (const auto& p : {png, gif, stored}) write_file(p, "x");
  struct Case {
    const char* name;
    std::string payload;
    bool marker = false;
    bool fakes_on_path = true;
  } cases[] = {
      {"GIF file", read_payload(gif.string())},
      {"stored shot", read_payload(stored.string())},
      {"missing file", read_payload((root_ / "shots/none.png").string())},
      {"marker present", read_payload(png.string()), true},
      {"vistrel not on PATH", read_payload(png.string()), false, false},
      {"other tool", json{{"tool_name", "Write"}, {"tool_input", {{"file_path", png.string()}}}}.dump()},
      {"no tool_input", R"({"tool_name":"Read"})"},
      {"file_path not text", R"({"tool_name":"Read","tool_input":{"file_path":null}})"},
      {"not JSON", "Read " + png.string()},
      {"empty input", ""},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    fs::remove(home_ / ".claude/hooks/.vistrel-read-hook-off");
    if (c.marker) write_file(home_ / ".claude/hooks/.vistrel-read-hook-off", "disabled via vistrel Preferences\n");
    EXPECT_EQ(run(c.payload, {}, c.fakes_on_path), 0) << c.name;
    EXPECT_TRUE(calls().empty()) << c.name;
  }
}

TEST_F(ReadHookScript, BrokerDownIsStartedFromVistrelHome) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  fs::create_directories(root_ / "work");
  EXPECT_EQ(run(read_payload(img.string()), {{"FAKE_VISTREL_HEALTH", "down-until-serve"},
                                             {"VISTREL_HOME", (root_ / "work").string()}}),
            0);
  EXPECT_EQ(foreground_calls(), (std::vector<Args>{kHealth, {"sleep", "1"},
                                                   inject("a.png", "read-hook", {"--native", img.string()})}));
  EXPECT_EQ(serve_dirs(1), std::vector<std::string>{(root_ / "work").string()});
}

TEST_F(ReadHookScript, BrokerStartDefaultsToHomeProjectAndSkipsMissingDirectory) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  EXPECT_EQ(run(read_payload(img.string()), {{"FAKE_VISTREL_HEALTH", "down-until-serve"}}), 0);
  EXPECT_EQ(serve_dirs(1), std::vector<std::string>{(home_ / "project").string()});

  fs::remove(log_);
  fs::remove(log_.string() + ".served");
  EXPECT_EQ(run(read_payload(img.string()),
                {{"FAKE_VISTREL_HEALTH", "down"}, {"VISTREL_HOME", (root_ / "absent").string()}}),
            0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(serve_dirs(0).empty());
  EXPECT_EQ(foreground_calls(), (std::vector<Args>{kHealth, {"sleep", "1"},
                                                   inject("a.png", "read-hook", {"--native", img.string()})}));
}

TEST_F(ReadHookScript, FailingInjectIsTriedThreeTimesThenDropped) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  EXPECT_EQ(run(read_payload(img.string()), {{"FAKE_VISTREL_INJECT_FAILS", "99"}}), 0);
  const Args inj = inject("a.png", "read-hook", {"--native", img.string()});
  const Args pause = {"sleep", "2"};
  EXPECT_EQ(foreground_calls(),
            (std::vector<Args>{kHealth, inj, pause, kHealth, inj, pause, kHealth, inj, pause, kHealth}));
}

TEST_F(ReadHookScript, SecondAttemptSucceeds) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  EXPECT_EQ(run(read_payload(img.string()), {{"FAKE_VISTREL_INJECT_FAILS", "1"}}), 0);
  const Args inj = inject("a.png", "read-hook", {"--native", img.string()});
  EXPECT_EQ(foreground_calls(), (std::vector<Args>{kHealth, inj, {"sleep", "2"}, kHealth, inj}));
}

TEST_F(ReadHookScript, SidecarAndOriginalFile) {
  const fs::path dir = root_ / "screenshots/kevo-desktop/window";
  write_file(dir / "x.safe.png", "png");
  write_file(dir / "x.full.png", "png");
  write_file(dir / "x.json", R"({"origWidth":1920})");
  write_file(root_ / "pics/y.png", "png");
  write_file(root_ / "pics/y.json", R"({"coordMap":{}})");
  write_file(root_ / "pics/z.png", "png");
  write_file(root_ / "pics/z.json", R"({"other":1})");
  write_file(root_ / "pics/w.safe.png", "png");  // no .full.png beside it
  struct Case {
    const char* name;
    fs::path image;
    Args tail;
    std::string source;
  } cases[] = {
      {"safe with full and meta", dir / "x.safe.png",
       {"--meta", (dir / "x.json").string(), "--orig-file", (dir / "x.full.png").string(), (dir / "x.safe.png").string()},
       "read-hook/kd-window"},
      {"png with coordMap sidecar", root_ / "pics/y.png",
       {"--meta", (root_ / "pics/y.json").string(), "--native", (root_ / "pics/y.png").string()}, "read-hook"},
      {"sidecar without desktop keys", root_ / "pics/z.png", {"--native", (root_ / "pics/z.png").string()},
       "read-hook"},
      {"safe without full", root_ / "pics/w.safe.png", {"--native", (root_ / "pics/w.safe.png").string()},
       "read-hook"},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    EXPECT_EQ(run(read_payload(c.image.string())), 0) << c.name;
    EXPECT_EQ(foreground_calls(),
              (std::vector<Args>{kHealth, inject(c.image.filename().string(), c.source, c.tail)}))
        << c.name;
  }
}

TEST_F(ReadHookScript, SourceTags) {
  struct Case {
    const char* rel;
    const char* source;
  } cases[] = {
      {"a/screenshots/kevo-desktop/window/s.png", "read-hook/kd-window"},
      {"a/screenshots/kevo-desktop/screen/s.png", "read-hook/kd-screen"},
      {"a/kevo-desktop-screenshots/s.jpg", "read-hook/kd-window"},
      {"a/my-zov-run/s.JPEG", "read-hook/zov"},
      {"a/browser-shots/s.png", "read-hook/zov"},
      {"a/recordings/s.PNG", "read-hook/tessaril"},
      {"a/tessaril-out/s.jpeg", "read-hook/tessaril"},
      {"a/plain/s.JPG", "read-hook"},
  };
  for (const auto& c : cases) {
    const fs::path img = root_ / c.rel;
    write_file(img, "img");
    fs::remove(log_);
    EXPECT_EQ(run(read_payload(img.string())), 0) << c.rel;
    const auto got = foreground_calls();
    ASSERT_EQ(got.size(), 2u) << c.rel;
    EXPECT_EQ(got[1][7], c.source) << c.rel;
  }
}

TEST_F(ReadHookScript, ThreadTitleAndContextFromTranscript) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  // 218 ASCII bytes then a three-byte character: the cut keeps only the ASCII part.
  const std::string long_prompt = std::string(218, 'p') + "\u20ac and more";
  struct Case {
    const char* name;
    std::string transcript;   // empty: no transcript file
    std::string session;
    Args expected_extra;
  } cases[] = {
      {"custom title wins",
       R"({"type":"ai-title","aiTitle":"AI name"})" "\n" R"({"type":"custom-title","customTitle":"Old"})" "\n"
       R"({"type":"custom-title","customTitle":"My thread"})" "\n" R"({"type":"last-prompt","lastPrompt":"fix the login"})" "\n",
       "0123456789abcdef", {"--thread", "My thread", "--context", "fix the login"}},
      {"empty custom title falls back to ai title",
       R"({"type":"custom-title","customTitle":""})" "\n" R"({"type":"ai-title","aiTitle":"AI name"})" "\n",
       "0123456789abcdef", {"--thread", "AI name"}},
      {"no titles: session prefix", R"({"type":"user","message":"hi"})" "\n", "0123456789abcdef",
       {"--thread", "thread 01234567"}},
      {"no transcript, no session", "", "", {}},
      {"context cut at a character boundary",
       json{{"type", "last-prompt"}, {"lastPrompt", long_prompt}}.dump() + "\n", "",
       {"--context", std::string(218, 'p')}},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    std::string extra;
    if (!c.transcript.empty()) {
      write_file(root_ / "t.jsonl", c.transcript);
      extra += "\"transcript_path\":" + json((root_ / "t.jsonl").string()).dump() + ",";
    }
    if (!c.session.empty()) extra += "\"session_id\":\"" + c.session + "\",";
    EXPECT_EQ(run(read_payload(img.string(), extra)), 0) << c.name;
    Args tail = c.expected_extra;
    tail.push_back("--native");
    tail.push_back(img.string());
    EXPECT_EQ(foreground_calls(), (std::vector<Args>{kHealth, inject("a.png", "read-hook", tail)})) << c.name;
  }
}

}  // namespace
