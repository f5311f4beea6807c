#pragma once
// Runs a program as a child process and collects its outputs and exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_text;
  std::vector<std::pair<std::string, std::string>> env;  ///< set in the child
  std::string stdout_path;  ///< when set, standard output goes to this file instead
  bool close_stdin = false;
  bool close_stderr = false;
};

inline std::string read_output_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A fresh temporary directory, removed with the object.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vistrel-cli-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline RunResult run_command(const std::vector<std::string>& argv, const RunOptions& opts = {}) {
  ScratchDir dir;
  const auto in_path = dir.path / "in", out_path = dir.path / "out", err_path = dir.path / "err";
  std::ofstream(in_path, std::ios::binary) << opts.stdin_text;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const std::string out_target = opts.stdout_path.empty() ? out_path.string() : opts.stdout_path;
    const int out = open(out_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (opts.close_stdin) close(0);
    if (opts.close_stderr) close(2);
    for (const auto& [k, v] : opts.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_output_file(out_path);
  r.err = read_output_file(err_path);
  return r;
}

/// Whether `program` is found on PATH.
inline bool have_program(const std::string& program) {
  return run_command({"sh", "-c", "command -v " + program}).status == 0;
}
