#pragma once
// What the fuzz targets share: the input as text, a check that aborts (a finding), and a
// scratch directory that stands in for HOME and the data directory.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

inline std::string_view fuzz_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// A broken invariant is a finding: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

/// A fresh directory below the system's temporary directory, made HOME for the process so
/// that nothing touches the real one; created once per process.
inline const std::filesystem::path& fuzz_scratch_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-fuzz-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("HOME", made.c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fuzz_scratch_home(), ec);
    });
    return made;
  }();
  return home;
}

/// Sends what the code under test prints to standard output nowhere (libFuzzer reports on
/// standard error).
inline void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}
