#include "common/open_dir.h"

#include <fcntl.h>
#include <unistd.h>

OpenDir::OpenDir(int at, const std::string& name) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && !(dir_ = ::fdopendir(fd))) ::close(fd);
}

OpenDir::~OpenDir() {
  if (dir_) ::closedir(dir_);
}

std::vector<std::string> OpenDir::names() {
  std::vector<std::string> out;
  each_name([&out](std::string_view name) { out.emplace_back(name); });
  return out;
}
