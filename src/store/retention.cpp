#include "store/retention.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <system_error>

#include "common/console.h"
#include "common/dir_handle.h"
#include "common/open_dir.h"
#include "common/utf8.h"
#include "store/env_number.h"

namespace fs = std::filesystem;

namespace {

// Instants in nanoseconds since the epoch, wide enough for any cutoff of a 64-bit day count
// and any file time, so that no subtraction can overflow.
using WideNanos = __int128;
constexpr WideNanos kNanosPerSecond = 1'000'000'000;
constexpr WideNanos kNanosPerDay = 86'400 * kNanosPerSecond;

WideNanos wide(const struct timespec& t) {
  return static_cast<WideNanos>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

std::optional<WideNanos> mtime_at(int dir_fd, const char* name, int flags) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, flags) != 0) return std::nullopt;
  return wide(st.st_mtim);
}

// The latest modification time among the items directly inside `dir` (links judged by
// themselves), else the directory's own time; nothing when neither can be read.
// Items are looked up relative to the open directory and nothing is allocated per item: the
// first pass runs as the broker starts, beside its first requests, over every shot file.
std::optional<WideNanos> newest_time(const fs::path& dir) {
  std::optional<WideNanos> newest;
  OpenDir listing(AT_FDCWD, dir.string());
  if (listing.ok()) {
    listing.each_name([&](std::string_view name) {
      auto t = mtime_at(listing.fd(), name.data(), AT_SYMLINK_NOFOLLOW);
      if (t && (!newest || *t > *newest)) newest = t;
    });
  }
  if (!newest) newest = mtime_at(AT_FDCWD, dir.c_str(), 0);
  return newest;
}

std::uint64_t retention_days(AppState& state) {
  std::optional<std::uint64_t> from_env = env_u64(RETENTION_DAYS_ENV);
  std::uint64_t from_prefs = state.get_prefs().retention_days;
  return from_env.value_or(from_prefs);
}


}  // namespace

std::vector<std::string> retention_pass(AppState& state, Timestamp now) {
  std::vector<std::string> pruned;
  std::uint64_t days = retention_days(state);
  if (days == 0) return pruned;
  WideNanos cutoff = static_cast<WideNanos>(now.time_since_epoch().count()) -
                     static_cast<WideNanos>(days) * kNanosPerDay;

  // Removals go through the data directory held open and follow no link: a channel
  // directory that is a link goes alone, its target stays.
  Result<DirHandle> root = DirHandle::open(state.data_dir());
  if (!root) return pruned;
  std::error_code ec;
  fs::directory_iterator it(state.data_dir(), ec);
  if (ec) return pruned;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code item_ec;
    if (!it->is_directory(item_ec) || item_ec) continue;  // a link to a directory counts
    const fs::path dir = it->path();
    std::optional<WideNanos> newest = newest_time(dir);
    if (!newest || *newest >= cutoff) continue;
    std::string name = lossy_utf8(dir.filename().native());
    if (!state.viewers_for(name).empty()) continue;
    if (!root->remove_tree(dir.filename().native())) continue;
    state.remove_channel(name);
    pruned.push_back(std::move(name));
  }

  if (!pruned.empty()) {
    std::string names;
    for (const auto& n : pruned) names += (names.empty() ? "" : ", ") + n;
    cli_ok("Retention: pruned " + std::to_string(pruned.size()) + " idle channel(s): " + names);
  }
  return pruned;
}
