#include "broker/inject_naming.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "store/shot_names.h"

namespace fs = std::filesystem;

namespace {

// Every lost race means another store claimed a name; this bounds a pathological run.
constexpr int kMaxClaims = 1000;

enum class Claim { claimed, taken, impossible };

Claim claim_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return Claim::claimed;
  }
  return errno == EEXIST ? Claim::taken : Claim::impossible;
}

}  // namespace

std::string reserve_shot_name(const fs::path& channel_dir, const std::string& name) {
  std::error_code ec;
  fs::create_directories(channel_dir, ec);
  std::string candidate = unique_shot_name(channel_dir, name);
  for (int attempt = 1; attempt < kMaxClaims; ++attempt) {
    if (claim_file(channel_dir / candidate) != Claim::taken) return candidate;
    candidate = unique_shot_name(channel_dir, name);
  }
  return candidate;
}
