#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The test's environment with `overrides` put in place.
std::vector<std::string> child_environment(const EnvList& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry = *e;
    const std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

const std::string* find_env(const EnvList& env, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : env)
    if (k == name) found = &v;
  return found;
}

// `program` as found on the child's PATH; unchanged when it names a path or is not found.
std::string resolve_program(const std::string& program, const EnvList& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  if (const std::string* given = find_env(env, "PATH")) {
    path = *given;
  } else if (const char* own = std::getenv("PATH")) {
    path = own;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

int decode_status(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace

pid_t spawn_child(const std::vector<std::string>& argv, const EnvList& env, const ChildStdio& stdio) {
  const std::string program = resolve_program(argv.at(0), env);
  const std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdio.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdio.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stdio.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stdio.close_stdin) posix_spawn_file_actions_addclose(&actions, 0);
  if (stdio.close_stderr) posix_spawn_file_actions_addclose(&actions, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return decode_status(wstatus);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the child's own group: also helpers it started
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

ChildRun run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  const TempDir root("vistrel-run");
  EnvList env = options.env;
  if (find_env(env, "HOME") == nullptr) {
    fs::create_directories(root.path() / "home");
    env.emplace_back("HOME", (root.path() / "home").string());
  }
  ChildStdio stdio;
  stdio.in = root.path() / "in";
  write_file(stdio.in, options.stdin_text);
  stdio.out = options.stdout_path.empty() ? root.path() / "out" : options.stdout_path;
  stdio.err = root.path() / "err";
  stdio.close_stdin = options.close_stdin;
  stdio.close_stderr = options.close_stderr;

  ChildRun run;
  const pid_t pid = spawn_child(argv, env, stdio);
  if (pid < 0) {
    run.status = 127;
    return run;
  }
  std::optional<int> status = wait_child(pid, options.timeout);
  if (!status) {
    kill_and_reap(pid);
    status = 128 + SIGKILL;
  }
  run.status = *status;
  if (options.stdout_path.empty()) run.out = read_file(stdio.out);
  run.err = read_file(stdio.err);
  return run;
}

const std::string& vistrel_binary() {
  static const std::string binary = [] {
    const char* given = std::getenv("VISTREL_BINARY");
    return std::string(given != nullptr && *given != '\0' ? given : VISTREL_BUILT_BINARY);
  }();
  return binary;
}

ChildRun run_vistrel(const std::vector<std::string>& args, const ChildOptions& options) {
  std::vector<std::string> argv = {vistrel_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, options);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool have_program(const std::string& program) {
  return run_child({"sh", "-c", "command -v " + program}).status == 0;
}
