#pragma once
// Temporary directories, scoped environment variables and small file helpers for tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// A fresh directory below the system's temporary directory, removed with everything in it
/// when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vistrel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Sets (or, with nothing, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// A fresh temporary directory that is HOME for the scope, so that nothing a test runs
/// reaches the real home directory.
class TempHome {
 public:
  TempHome() : env_("HOME", dir_.path().string()) {}
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_{"vistrel-home"};
  ScopedEnv env_;
};

/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Writes `bytes` as the whole file, creating the parent directories first; throws when
/// it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);
/// Every regular file below `dir`, relative to it, sorted.
std::vector<std::string> files_below(const std::filesystem::path& dir);
