#include "common/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/own_env.h"
#include "common/utf8.h"

namespace {

/// Closes its descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

/// Spawn attributes and file actions, destroyed with the object.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // This process ignores SIGPIPE; the child starts with the usual dispositions and an
    // empty signal mask, whatever thread spawns it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

/// Reads both pipes to their end, whichever the child fills first, so neither blocks it.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open_count;
        continue;
      }
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

Result<ProgramRun> run_program(const std::vector<std::string>& argv, ProgramIo io) {
  if (argv.empty()) return Result<ProgramRun>::failure("no program given");
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos)
      return Result<ProgramRun>::failure("nul byte found in provided data");
  }

  SpawnSetup setup;
  Fd out_read, out_write, err_read, err_write;
  if (io == ProgramIo::Collect) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec, so that children started by other threads never hold a write end open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Result<ProgramRun>::failure(os_error_text(errno));
    out_read.fd = out_pipe[0];
    out_write.fd = out_pipe[1];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Result<ProgramRun>::failure(os_error_text(errno));
    err_read.fd = err_pipe[0];
    err_write.fd = err_pipe[1];
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd, 2);
  } else if (io == ProgramIo::Discard) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  std::vector<char*> env = child_environment();
  pid_t pid = 0;
  const int spawn_error = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
  if (spawn_error != 0) return Result<ProgramRun>::failure(os_error_text(spawn_error));

  ProgramRun run;
  if (io == ProgramIo::Collect) {
    out_write.reset();
    err_write.reset();
    std::string out, err;
    drain(out_read.fd, err_read.fd, out, err);
    run.out = lossy_utf8(out);
    run.err = lossy_utf8(err);
  }
  run.exit_code = wait_for(pid);
  return run;
}
