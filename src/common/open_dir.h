#pragma once
// A directory open for reading, closed with the object. Files inside are reached relative
// to it (fd()), so that each open or stat resolves one name rather than the whole path, and
// its names are listed without allocating per name.

#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

class OpenDir {
 public:
  /// `name` relative to the directory `at` (AT_FDCWD: to the working directory, or a whole
  /// path). Not ok() when it cannot be opened as a directory.
  OpenDir(int at, const std::string& name);
  ~OpenDir();
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }

  /// Calls `f` with every name inside except "." and "..", in the file system's order. Each
  /// view is of the listing's own entry, so a NUL follows it: `data()` may go to a system call.
  template <typename F>
  void each_name(F f) {
    while (const dirent* e = ::readdir(dir_)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") f(name);
    }
  }

  std::vector<std::string> names();

 private:
  DIR* dir_ = nullptr;
};
