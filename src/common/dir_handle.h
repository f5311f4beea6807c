#pragma once
// Directories held open, so that names inside them are resolved one component at a time
// relative to the descriptor: a symbolic link planted at a name is never followed into
// another directory, whether a file is written, listed or removed there.

#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"

/// Deepest nesting that `remove_tree` goes into; a deeper tree is left (partly) in place.
inline constexpr int MAX_REMOVE_DEPTH = 32;

/// An open directory, closed with the object.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  DirHandle(DirHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  int fd() const { return fd_; }

  /// Opens the directory at `path` (links on the way are followed: the operator chose it).
  static Result<DirHandle> open(const std::filesystem::path& path);
  /// Opens the directory `name` inside this one, creating it first when `create`. A
  /// symbolic link or anything else than a directory at `name` is refused.
  Result<DirHandle> open_child(const std::string& name, bool create) const;

  /// The names inside, except "." and "..", in the file system's order; none when the
  /// directory cannot be read.
  std::vector<std::string> names() const;
  /// Removes `name` inside unless it is a directory; a link goes itself, never what it
  /// leads to. False when nothing was removed.
  bool remove_file(const std::string& name) const;
  /// Removes `name` inside with everything below it, following no link (a link, also one
  /// at `name`, goes itself). False when something stayed.
  bool remove_tree(const std::string& name) const;

 private:
  bool remove_tree(const std::string& name, int depth) const;

  int fd_ = -1;
};
