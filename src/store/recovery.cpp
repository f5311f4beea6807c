#include "store/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/atomic_write.h"
#include "common/json_checks.h"
#include "common/thread_name.h"
#include "common/utf8.h"
#include "store/entries.h"
#include "store/env_number.h"

namespace {

using nlohmann::json;

/// Most threads that read channel directories side by side at start-up.
constexpr unsigned RECOVERY_THREADS = 8;
/// A PNG's signature and its whole first (IHDR) chunk: every fact an entry takes from the
/// file sits at a fixed offset in there, so the rest of the file is never read.
constexpr std::size_t PNG_HEAD_BYTES = 33;

// A directory open for reading, closed with the object. Files inside are reached relative
// to it, so that each open or stat resolves one name rather than the whole path.
class OpenDir {
 public:
  OpenDir(int at, const std::string& name) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !(dir_ = ::fdopendir(fd))) ::close(fd);
  }
  ~OpenDir() {
    if (dir_) ::closedir(dir_);
  }
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;

  bool ok() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }

  // The names inside except "." and "..", in the file system's order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    while (const dirent* e = ::readdir(dir_)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") out.emplace_back(name);
    }
    return out;
  }

 private:
  DIR* dir_ = nullptr;
};

// One kept PNG of a channel directory, before its entry is built.
struct ShotFile {
  std::string name;  // the real file name, bytes as listed
  Timestamp mtime{};
  std::uint64_t size = 0;
  std::string head;  // the first PNG_HEAD_BYTES bytes
  nlohmann::json sidecar;
};

// A modification time too far from now to be held counts as one that cannot be read.
Timestamp file_time(const struct stat& st) {
  return timestamp_at(std::chrono::seconds(st.st_mtim.tv_sec),
                      std::chrono::nanoseconds(st.st_mtim.tv_nsec))
      .value_or(Timestamp{});
}

bool has_png_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "png";
}

// Shot files only: child-window captures and full-size copies live beside them.
bool is_shot_name(std::string_view name) {
  if (!has_png_extension(name)) return false;
  if (!is_valid_utf8(name)) return true;
  return name.find("__popup") == std::string_view::npos &&
         name.find("__full") == std::string_view::npos;
}

std::string sidecar_name(std::string_view png_name) {
  return std::string(png_name.substr(0, png_name.rfind('.'))) + ".json";
}

// Opens a regular file for reading; -1 for anything else, so that a FIFO or a device that
// carries a shot's name can neither stall nor flood the start-up.
int open_regular(int at, const std::string& name, struct stat& st) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends up to `limit` more bytes of `fd` to `out`; false on a read error.
bool read_into(int fd, std::string& out, std::size_t limit) {
  char buf[65536];
  while (limit > 0) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    limit -= static_cast<std::size_t>(n);
  }
  return true;
}

// The first `limit` bytes of the file (all of it by default) and its whole size; empty
// bytes and size 0 when it cannot be read.
struct FileHead {
  std::string bytes;
  std::uint64_t size = 0;
};
FileHead read_head(int at, const std::string& name, std::size_t limit = static_cast<std::size_t>(-1)) {
  FileHead head;
  struct stat st {};
  const int fd = open_regular(at, name, st);
  if (fd < 0) return head;
  head.bytes.reserve(std::min(limit, static_cast<std::size_t>(st.st_size)));
  if (read_into(fd, head.bytes, limit)) {
    head.size = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), head.bytes.size());
  } else {
    head.bytes.clear();
  }
  ::close(fd);
  return head;
}

// The sidecar as a JSON object; an empty object when it is missing or unusable. Nested
// deeper than any sidecar we write, it is unusable too: copying or writing the value
// recurses once per level.
json read_sidecar(int at, const std::string& png_name) {
  const std::string text = read_head(at, sidecar_name(png_name)).bytes;
  if (text.empty() || !is_valid_utf8(text) || !json_nesting_within(text)) return json::object();
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return json::object();
  return value;
}

std::optional<std::string> string_member(const json& sidecar, const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> value_member(const json& sidecar, const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end() || it->is_null()) return std::nullopt;
  return *it;
}

// A non-negative integer, kept as its low 32 bits.
std::optional<std::uint32_t> side_u32(const json& sidecar, const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

Entry build_entry(const ShotFile& file, std::uint64_t id, const std::string& shown_dir) {
  const json& sidecar = file.sidecar;
  Entry entry;
  entry.id = id;
  const std::optional<std::string> stamp = string_member(sidecar, "timestamp");
  std::optional<Timestamp> parsed;
  if (stamp) parsed = parse_rfc3339_lenient(*stamp);
  entry.timestamp = parsed ? *parsed : file.mtime;
  entry.filename = lossy_utf8(file.name);
  entry.description = string_member(sidecar, "description").value_or("");
  const PngSize size = png_dimensions(file.head);
  entry.w = size.w;
  entry.h = size.h;
  entry.orig_w = side_u32(sidecar, "orig_w");
  entry.orig_h = side_u32(sidecar, "orig_h");
  entry.bytes = file.size;
  entry.kb = file.size / 1024;
  entry.source = string_member(sidecar, "source").value_or(std::string(RECOVERED_SOURCE));
  entry.path = shown_dir + "/" + entry.filename;
  entry.png_meta = read_png_meta(file.head, file.size);
  entry.meta = value_member(sidecar, "meta");
  entry.popups = value_member(sidecar, "popups");
  entry.thread = string_member(sidecar, "thread");
  entry.context = string_member(sidecar, "context");
  entry.full = string_member(sidecar, "full");
  return entry;
}

// Deletes the files of a shot that the cap removes, by their real names.
void delete_capped(const DirHandle& dir, const ShotFile& file) {
  const json& sidecar = file.sidecar;
  Entry entry;
  entry.filename = file.name;
  entry.full = string_member(sidecar, "full");
  entry.popups = value_member(sidecar, "popups");
  delete_entry_files(dir, entry);
}

// Every shot file of one channel directory, oldest first (ties in listing order). A file
// the human edited, cut or replaced is still theirs to see, so whatever its bytes hold it is
// listed; what cannot be read gives 0x0. Only the temporary files of a store that never
// finished (never a shot's name) are removed on the way, through `own`.
std::vector<ShotFile> shot_files(OpenDir& dir, const DirHandle* own) {
  std::vector<ShotFile> files;
  for (std::string& name : dir.names()) {
    if (is_temporary_file_name(name) && own != nullptr && own->remove_file(name)) continue;
    if (!is_shot_name(name)) continue;
    struct stat st {};
    if (::fstatat(dir.fd(), name.c_str(), &st, 0) != 0) continue;
    ShotFile file{std::move(name), file_time(st), static_cast<std::uint64_t>(st.st_size)};
    FileHead head = read_head(dir.fd(), file.name, PNG_HEAD_BYTES);
    file.head = std::move(head.bytes);
    if (head.size > file.size) file.size = head.size;
    file.sidecar = read_sidecar(dir.fd(), file.name);
    files.push_back(std::move(file));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const ShotFile& a, const ShotFile& b) { return a.mtime < b.mtime; });
  return files;
}

// One channel directory found in the data directory.
struct ChannelDir {
  std::string name;  // real name
  Channel channel{{}, BroadcastSender<EntryEvent>(CHANNEL_EVENT_CAPACITY), 1};
};

void recover_channel(int root_fd, const std::string& real_root, const std::string& shown_root,
                     ChannelDir& out) {
  OpenDir dir(root_fd, out.name);
  if (!dir.ok()) return;  // rebuilt empty
  // A channel directory that is a link is read, but nothing in it is removed: removals go
  // through a handle that no link leads out of the data directory.
  const Result<DirHandle> own = open_channel_dir(real_root, out.name, false);
  const DirHandle* removals = own ? &*own : nullptr;
  const std::vector<ShotFile> files = shot_files(dir, removals);
  const std::uint64_t count = files.size();
  const std::uint64_t cap = recovery_shot_cap();
  const std::uint64_t dropped = count > cap ? count - cap : 0;
  out.channel.next_id = count + 1;
  for (std::uint64_t i = 0; removals != nullptr && i < dropped; ++i) delete_capped(*removals, files[i]);
  const std::string shown_dir = shown_root + "/" + lossy_utf8(out.name);
  out.channel.entries.reserve(count - dropped);
  for (std::uint64_t i = dropped; i < count; ++i)
    out.channel.entries.emplace_back(build_entry(files[i], i + 1, shown_dir));
}

// Runs `work(i)` for every i below `count` on up to RECOVERY_THREADS threads, this one
// included; with no thread to spare, this thread does it all.
template <typename Work>
void for_each_index(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  const unsigned wanted = std::min<std::size_t>(
      count, std::clamp(std::thread::hardware_concurrency(), 1u, RECOVERY_THREADS));
  for (unsigned t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back([&drain] {
        name_this_thread("vistrel-recover");
        drain();
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  drain();
  for (auto& h : helpers) h.join();
}

}  // namespace

std::uint64_t recovery_shot_cap() { return env_u64(MAX_SHOTS_ENV).value_or(DEFAULT_MAX_SHOTS); }

void recover_channels(AppState& state) {
  const std::string real_root = state.data_dir().string();
  OpenDir root(AT_FDCWD, real_root);
  if (!root.ok()) return;
  std::vector<ChannelDir> channels;
  for (std::string& name : root.names()) {
    // A preferences save that never finished.
    if (is_temporary_file_name(name) && ::unlinkat(root.fd(), name.c_str(), 0) == 0) continue;
    struct stat st {};
    // A link to a directory counts; a plain file or a broken link does not.
    if (::fstatat(root.fd(), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    channels.push_back(ChannelDir{std::move(name)});
  }
  const std::string shown_root = lossy_utf8(real_root);
  for_each_index(channels.size(), [&](std::size_t i) {
    recover_channel(root.fd(), real_root, shown_root, channels[i]);
  });
  // Inserted in listing order: of two names that decode alike, the later one stays.
  for (ChannelDir& c : channels) state.insert_channel(lossy_utf8(c.name), std::move(c.channel));
}
