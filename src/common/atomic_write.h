#pragma once
// Files written all or nothing. The bytes go to a temporary file in the target's
// directory, which is then renamed over the target: a reader sees the old file or the
// whole new one, never a part, and a process killed half way leaves only a temporary
// file that `is_temporary_file_name` recognises. Names are resolved inside a directory
// held open, and neither the temporary file nor the rename follows a symbolic link
// planted at a name (a rename replaces the link itself).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/dir_handle.h"
#include "common/status.h"

/// Every temporary file is named this prefix and 16 lower-case hex digits.
inline constexpr std::string_view TEMPORARY_FILE_PREFIX = ".vistrel-tmp-";

/// Whether `name` has the form of our temporary files.
bool is_temporary_file_name(std::string_view name);

/// Files staged in one directory under temporary names and renamed into place together,
/// in the order they were staged. Whatever is not committed is removed with the object.
class StagedFiles {
 public:
  explicit StagedFiles(const DirHandle& dir) : dir_fd_(dir.fd()) {}
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  ~StagedFiles();

  /// Writes `data` whole to a new temporary file that `commit` renames to `name`.
  Status stage(std::string name, std::string_view data);
  /// Renames every staged file into place, in staging order. When one rename fails, the
  /// files already renamed and the temporaries left are removed, and the failure returned.
  Status commit();

 private:
  struct Staged {
    std::string temporary;
    std::string name;
    bool placed = false;
  };
  void discard();

  int dir_fd_;
  std::vector<Staged> files_;
};

/// Writes `data` to `path` through a temporary file in the same directory.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);
