#include "cli/installer.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/env_names.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "common/whole_file.h"
#include "cli/commands.h"
#include "cli/completions.h"

namespace {

/// The directory `path` and its missing parents; a failure shows in the write that follows.
void create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

void install_skill(const std::string& home) {
  const std::string dir = home + "/.claude/skills/kevo-vistrel";
  create_directories(dir);
  const std::string path = dir + "/SKILL.md";
  if (const Status written = write_whole_file(path, skill_md_text()); !written.ok())
    cli_error("Failed to write skill: " + written.message());
  else
    cli_ok("Skill installed to " + path);
}

void install_completion_file(const std::string& home, std::string_view script) {
  const std::string dir = home + "/.local/share/bash-completion/completions";
  create_directories(dir);
  const std::string path = dir + "/kevo-vistrel";
  if (const Status written = write_whole_file(path, script); !written.ok())
    cli_error("Failed to write completions: " + written.message());
  else
    cli_ok("Bash completions installed to " + path);
}

void add_bashrc_block(const std::string& home) {
  const std::string path = home + "/.bashrc";
  // Searched as bytes: a .bashrc that is not UTF-8 still keeps its one block.
  const auto current = read_whole_file(path);
  if (current && current->find(BASHRC_MARKER) != std::string::npos) return;
  // A failed write is reported like a failed open: the block is not in place.
  if (const Status appended = append_to_file(path, BASHRC_COMPLETION_BLOCK); !appended.ok()) {
    cli_error("Failed to update .bashrc: " + appended.message());
    return;
  }
  cli_ok("Bash completions added to .bashrc");
}

void link_alias(const std::string& executable) {
  if (executable.empty()) return;
  const std::filesystem::path exe(executable);
  if (!exe.has_parent_path()) return;
  const std::string link = (exe.parent_path() / "vistrel").string();
  struct stat st;
  if (::lstat(link.c_str(), &st) == 0) return;  // anything there, a dangling link included
  if (::symlink(executable.c_str(), link.c_str()) != 0) {
    cli_error("Could not create `vistrel` alias (" + os_error_text(errno) + ") \u2014 run: sudo ln -s " +
              executable + " " + link);
    return;
  }
  cli_ok("`vistrel` alias linked to " + link);
}

}  // namespace

std::string home_dir() {
  const char* home = std::getenv(HOME_ENV);
  if (home == nullptr || !is_valid_utf8(home)) return "/home/kevo";
  return home;
}

std::string current_executable_path() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || n > PATH_MAX) return {};  // unknown, or cut short
  return std::string(buf, static_cast<std::size_t>(n));
}

int cmd_install(const InstallArgs&) {
  return run_install_with_executable(completion_script("bash"), current_executable_path());
}

int run_install_with_executable(std::string_view bash_completion_script, const std::string& executable_path) {
  (void)install_read_hook();
  const std::string home = home_dir();
  install_skill(home);
  install_completion_file(home, bash_completion_script);
  add_bashrc_block(home);
  link_alias(executable_path);
  write_stdout_line("\nInstall complete.");
  return 0;
}
