// The shipped read-hook script, run by real bash and jq with a stand-in `vistrel`
// (and a `sleep` that only records) from tests/fakes first on PATH.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/installer.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

/// What /proc says of a process: whether it runs (present and not a zombie), its parent
/// and its session.
struct ProcessFacts {
  bool running = false;
  pid_t parent = -1;
  pid_t session = -1;
};

ProcessFacts process_facts(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  // "pid (name) state ppid pgrp session ...": the name may hold blanks and parentheses.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  char state = 0;
  pid_t pgrp = -1;
  ProcessFacts facts;
  rest >> state >> facts.parent >> pgrp >> facts.session;
  facts.running = state != 'Z' && state != 'X';
  return facts;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

/// Kills the process when the scope ends, whatever the checks in between did.
struct KillOnExit {
  pid_t pid = -1;
  ~KillOnExit() {
    if (pid > 0) kill(pid, SIGKILL);
  }
};

class ReadHookScript : public testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_ / "project");
    hook_ = root_ / "vistrel-on-read.sh";
    write_file(hook_, std::string(read_hook_script()));
    log_ = root_ / "calls.log";
  }

  /// A started hook: its process, and the reading end of a pipe whose writing end is its
  /// descriptor 3, which every process it starts inherits. A real broker drops it as it
  /// starts; the stand-ins keep it.
  struct Started {
    pid_t pid = -1;
    int all_ended = -1;  ///< reads its end once every process of the run has ended
  };

  /// Starts the hook with `payload` on standard input and its output and errors on `out_fd`.
  Started start(const std::string& payload, const std::map<std::string, std::string>& env, bool fakes_on_path,
                int out_fd) {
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

    int ended[2];
    if (pipe2(ended, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    posix_spawn_file_actions_adddup2(&actions, ended[1], 3);
    Started started;
    const int rc = posix_spawn(&started.pid, "/bin/bash", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ended[1]);
    if (rc != 0) {
      close(ended[0]);
      return {};
    }
    started.all_ended = ended[0];
    return started;
  }

  /// Runs the hook with `payload` on standard input; gives its exit status once every
  /// process it started has ended too, so that their calls are all logged.
  int run(const std::string& payload, const std::map<std::string, std::string>& env = {},
          bool fakes_on_path = true) {
    const int out = open((root_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const Started started = start(payload, env, fakes_on_path, out);
    close(out);
    if (started.pid < 0) return -1;
    int status = 0;
    waitpid(started.pid, &status, 0);
    const bool all_ended = read_to_end(started.all_ended, 60s).has_value();
    close(started.all_ended);
    EXPECT_TRUE(all_ended) << "a process of the hook still runs";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// What `fd` gives until its end; nothing when the end has not come within `limit`.
  static std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string text;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return std::nullopt;
      if (p.revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0) return text;
      if (n < 0 && errno != EINTR && errno != EAGAIN) return std::nullopt;
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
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
  /// The background serve runs, as logged.
  std::vector<json> serve_runs() const {
    std::vector<json> runs;
    for (const auto& c : calls())
      if (c["args"].size() == 1 && c["args"][0] == "serve") runs.push_back(c);
    return runs;
  }
  /// The working directories of the background serve runs.
  std::vector<std::string> serve_dirs() const {
    std::vector<std::string> dirs;
    for (const auto& run : serve_runs()) dirs.push_back(run["cwd"]);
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
  EXPECT_EQ(serve_dirs(), std::vector<std::string>{(root_ / "work").string()});
}

// Whoever started the hook sees the end of everything it passed down while the real broker
// the hook started runs on: its output, and its descriptor 3 too, a pipe the broker would
// otherwise inherit. No shell of the hook stays as the broker's parent, and the broker has
// a session of its own where setsid exists.
TEST_F(ReadHookScript, StartedBrokerHoldsNothingOfTheCaller) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  // What the hook and its stand-ins run, without setsid.
  const fs::path bare = root_ / "bare-bin";
  fs::create_directories(bare);
  for (const char* tool : {"jq", "cat", "grep", "tail", "basename"}) {
    for (const fs::path dir : {"/usr/bin", "/bin"}) {
      if (!fs::exists(bare / tool) && fs::exists(dir / tool)) fs::create_symlink(dir / tool, bare / tool);
    }
  }
  const std::string fakes = std::string(VISTREL_SOURCE_DIR) + "/tests/fakes";
  const struct {
    const char* name;
    std::string path;
    bool own_session;
  } cases[] = {
      {"setsid on PATH", fakes + ":/usr/bin:/bin", true},
      {"no setsid", fakes + ":" + bare.string(), false},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    fs::remove(log_.string() + ".served");
    const std::uint16_t port = free_port();
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const Started hook = start(read_payload(img.string()),
                               {{"PATH", c.path},
                                {"FAKE_VISTREL_HEALTH", "down-until-serve"},
                                {"FAKE_VISTREL_SERVE", vistrel_binary() + " serve --port " + std::to_string(port)},
                                {"VISTREL_HOME", work.string()}},
                               true, out[1]);
    close(out[1]);
    ASSERT_GT(hook.pid, 0) << c.name;
    KillOnExit broker;
    // The broker runs until it is killed: an end within this bound came long before its end.
    const bool output_ended = read_to_end(out[0], 30s).has_value();
    close(out[0]);
    int status = 0;
    waitpid(hook.pid, &status, 0);
    EXPECT_TRUE(output_ended) << c.name << ": the hook's output stayed open while its broker ran";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;

    ASSERT_TRUE(wait_until([&] { return serve_runs().size() == 1; })) << c.name;
    const json serve = serve_runs()[0];
    broker.pid = serve["pid"].get<pid_t>();
    EXPECT_EQ(serve["cwd"], work.string()) << c.name;
    EXPECT_TRUE(wait_until([&] { return http_get(port, "/health").result_int() == 200; }, 30s))
        << c.name << ": the broker does not answer";
    EXPECT_TRUE(read_to_end(hook.all_ended, 30s).has_value())
        << c.name << ": the caller's descriptor 3 stayed open while its broker ran";
    close(hook.all_ended);
    const ProcessFacts facts = process_facts(broker.pid);
    EXPECT_TRUE(facts.running) << c.name << ": the broker ended";
    EXPECT_EQ(facts.session == broker.pid, c.own_session) << c.name;
    EXPECT_EQ(command_line(facts.parent).find(hook_.string()), std::string::npos)
        << c.name << ": a shell of the hook is the broker's parent";
  }
}

TEST_F(ReadHookScript, BrokerStartDefaultsToHomeProjectAndSkipsMissingDirectory) {
  const fs::path img = root_ / "shots/a.png";
  write_file(img, "png");
  EXPECT_EQ(run(read_payload(img.string()), {{"FAKE_VISTREL_HEALTH", "down-until-serve"}}), 0);
  EXPECT_EQ(serve_dirs(), std::vector<std::string>{(home_ / "project").string()});

  fs::remove(log_);
  fs::remove(log_.string() + ".served");
  EXPECT_EQ(run(read_payload(img.string()),
                {{"FAKE_VISTREL_HEALTH", "down"}, {"VISTREL_HOME", (root_ / "absent").string()}}),
            0);
  EXPECT_TRUE(serve_dirs().empty());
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
