#include "common/dir_handle.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/open_dir.h"

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DirHandle> DirHandle::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::FromErrno(errno, "Failed to open " + path.string());
  return DirHandle(fd);
}

Result<DirHandle> DirHandle::open_child(const std::string& name, bool create) const {
  if (create && ::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Status::FromErrno(errno, "Failed to create directory " + name);
  }
  const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return DirHandle(fd);
  const int err = errno;
  if (err == ELOOP || err == ENOTDIR) {
    return Status::InvalidArgument("Directory " + name +
                                   " is a symbolic link or not a directory; nothing is written there");
  }
  return Status::FromErrno(err, "Failed to open directory " + name);
}

std::vector<std::string> DirHandle::names() const {
  // A listing of its own: a copy of this descriptor would share its position.
  return OpenDir(fd_, ".").names();
}

bool DirHandle::remove_file(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool DirHandle::remove_tree(const std::string& name) const { return remove_tree(name, 0); }

bool DirHandle::remove_tree(const std::string& name, int depth) const {
  if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;  // a file or a link
  if (errno != EISDIR || depth >= MAX_REMOVE_DEPTH) return false;
  Result<DirHandle> child = open_child(name, false);
  if (!child) return false;
  for (const std::string& inner : child->names()) child->remove_tree(inner, depth + 1);
  return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}
