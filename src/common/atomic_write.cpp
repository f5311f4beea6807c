#include "common/atomic_write.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxNameAttempts = 16;

std::string temporary_name() {
  std::uint64_t bits = 0;
  ::arc4random_buf(&bits, sizeof bits);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(TEMPORARY_FILE_PREFIX) + hex;
}

// 0 or the error number of the failed write or close; the descriptor is closed either way.
int write_and_close(int fd, std::string_view data) {
  int err = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

}  // namespace

bool is_temporary_file_name(std::string_view name) {
  if (name.size() != TEMPORARY_FILE_PREFIX.size() + 16) return false;
  if (name.substr(0, TEMPORARY_FILE_PREFIX.size()) != TEMPORARY_FILE_PREFIX) return false;
  for (char c : name.substr(TEMPORARY_FILE_PREFIX.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

StagedFiles::~StagedFiles() { discard(); }

Status StagedFiles::stage(std::string name, std::string_view data) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string temporary = temporary_name();
    const int fd = ::openat(dir_fd_, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Status::FromErrno(errno, "Failed to write " + name);
    }
    // Listed before the write, so that a failed write is removed with the rest.
    files_.push_back(Staged{std::move(temporary), std::move(name), false});
    if (const int err = write_and_close(fd, data); err != 0) {
      return Status::FromErrno(err, "Failed to write " + files_.back().name);
    }
    return Status::OK();
  }
  return Status::Failed("Failed to write " + name + ": no free temporary name");
}

Status StagedFiles::commit() {
  for (Staged& file : files_) {
    if (::renameat(dir_fd_, file.temporary.c_str(), dir_fd_, file.name.c_str()) != 0) {
      Status failed = Status::FromErrno(errno, "Failed to store " + file.name);
      discard();  // `file` goes with the rest
      return failed;
    }
    file.placed = true;
  }
  files_.clear();
  return Status::OK();
}

void StagedFiles::discard() {
  for (const Staged& file : files_) {
    const std::string& at = file.placed ? file.name : file.temporary;
    ::unlinkat(dir_fd_, at.c_str(), 0);
  }
  files_.clear();
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path parent = path.parent_path();
  auto dir = DirHandle::open(parent.empty() ? std::filesystem::path(".") : parent);
  if (!dir) return dir.status();
  StagedFiles staged(*dir);
  if (Status s = staged.stage(path.filename().string(), data); !s.ok()) return s;
  return staged.commit();
}
