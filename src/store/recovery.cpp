#include "store/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/allowed_cpus.h"
#include "common/atomic_write.h"
#include "common/thread_name.h"
#include "common/utf8.h"
#include "store/entries.h"
#include "store/env_number.h"
#include "store/sidecar_fields.h"

namespace {

/// Most threads that read channel directories side by side at start-up.
constexpr std::size_t RECOVERY_THREADS = 8;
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
  SidecarFields sidecar;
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

// A file opened for reading without waiting (a FIFO that carries a shot's name must not
// stall the start-up), closed with the object, with its metadata.
struct OpenFile {
  OpenFile(int at, const std::string& name) {
    fd = ::openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool ok() const { return fd >= 0; }
  // Only regular files are read: a device that carries a shot's name could flood the start.
  bool regular() const { return fd >= 0 && S_ISREG(st.st_mode); }

  int fd = -1;
  struct stat st {};
};

// Reads up to `limit` bytes of a regular file into `out`, which keeps room past them for the
// JSON reader; false on a read error. The size known from its metadata saves the read that
// would only find the end.
bool read_bytes(const OpenFile& file, std::string& out, std::size_t limit) {
  const std::size_t expected = std::min<std::size_t>(limit, static_cast<std::size_t>(file.st.st_size));
  out.resize(std::min(limit, expected + 1));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(file.fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got >= expected && got < out.size()) break;  // all there was
    if (got == out.size() && got < limit) out.resize(std::min(limit, 2 * got));  // it grew
  }
  out.resize(got);
  return true;
}

SidecarFields read_sidecar(int at, const std::string& png_name) {
  const OpenFile file(at, sidecar_name(png_name));
  std::string text;
  if (!file.regular()) return {};
  text.reserve(static_cast<std::size_t>(file.st.st_size) + 1 + sidecar_padding());
  if (!read_bytes(file, text, static_cast<std::size_t>(-1))) return {};
  return read_sidecar_fields(text);
}

// The shot file's metadata and first bytes; false when its metadata cannot be read. What
// cannot be opened (no read permission) is still listed, by its metadata alone.
bool read_shot_file(int at, ShotFile& shot) {
  const OpenFile file(at, shot.name);
  struct stat st = file.st;
  if (!file.ok() && ::fstatat(at, shot.name.c_str(), &st, 0) != 0) return false;
  shot.mtime = file_time(st);
  shot.size = static_cast<std::uint64_t>(st.st_size);
  if (file.regular() && !read_bytes(file, shot.head, PNG_HEAD_BYTES)) shot.head.clear();
  return true;
}

Entry build_entry(ShotFile& file, std::uint64_t id, const std::string& shown_dir) {
  SidecarFields& sidecar = file.sidecar;
  Entry entry;
  entry.id = id;
  std::optional<Timestamp> parsed;
  if (sidecar.timestamp) parsed = parse_rfc3339_lenient(*sidecar.timestamp);
  entry.timestamp = parsed ? *parsed : file.mtime;
  entry.filename = lossy_utf8(file.name);
  entry.description = std::move(sidecar.description).value_or("");
  const PngSize size = png_dimensions(file.head);
  entry.w = size.w;
  entry.h = size.h;
  entry.orig_w = sidecar.orig_w;
  entry.orig_h = sidecar.orig_h;
  entry.bytes = file.size;
  entry.kb = file.size / 1024;
  entry.source = std::move(sidecar.source).value_or(std::string(RECOVERED_SOURCE));
  entry.path = shown_dir + "/" + entry.filename;
  entry.png_meta = read_png_meta(file.head, file.size);
  entry.meta = std::move(sidecar.meta);
  entry.popups = std::move(sidecar.popups);
  entry.thread = std::move(sidecar.thread);
  entry.context = std::move(sidecar.context);
  entry.full = std::move(sidecar.full);
  return entry;
}

// Deletes the files of a shot that the cap removes, by their real names.
void delete_capped(const DirHandle& dir, const ShotFile& file) {
  Entry entry;
  entry.filename = file.name;
  entry.full = file.sidecar.full;
  entry.popups = file.sidecar.popups;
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
    ShotFile file{std::move(name)};
    if (!read_shot_file(dir.fd(), file)) continue;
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
  std::vector<ShotFile> files = shot_files(dir, removals);
  const std::uint64_t count = files.size();
  const std::uint64_t cap = recovery_shot_cap();
  const std::uint64_t dropped = count > cap ? count - cap : 0;
  out.channel.next_id = count + 1;
  for (std::uint64_t i = 0; removals != nullptr && i < dropped; ++i) delete_capped(*removals, files[i]);
  const std::string shown_dir = shown_root + "/" + lossy_utf8(out.name);
  out.channel.entries.reserve(count - dropped);
  for (std::uint64_t i = dropped; i < count; ++i)
    out.channel.entries.push_back(StoredEntry::unrendered(build_entry(files[i], i + 1, shown_dir)));
}

}  // namespace

std::uint64_t recovery_shot_cap() { return env_u64(MAX_SHOTS_ENV).value_or(DEFAULT_MAX_SHOTS); }

struct ChannelRecovery::Reading {
  explicit Reading(AppState& state)
      : state(state), real_root(state.data_dir().string()), root(AT_FDCWD, real_root) {}

  // Takes channels off the list until none is left.
  void drain() {
    for (std::size_t i = next++; i < channels.size(); i = next++)
      recover_channel(root.fd(), real_root, shown_root, channels[i]);
  }

  AppState& state;
  const std::string real_root;
  OpenDir root;
  std::string shown_root;
  std::vector<ChannelDir> channels;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> helpers;
};

ChannelRecovery::ChannelRecovery(AppState& state) : reading_(std::make_unique<Reading>(state)) {
  Reading& r = *reading_;
  if (!r.root.ok()) return;
  for (std::string& name : r.root.names()) {
    // A preferences save that never finished.
    if (is_temporary_file_name(name) && ::unlinkat(r.root.fd(), name.c_str(), 0) == 0) continue;
    struct stat st {};
    // A link to a directory counts; a plain file or a broken link does not.
    if (::fstatat(r.root.fd(), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    r.channels.push_back(ChannelDir{std::move(name)});
  }
  r.shown_root = lossy_utf8(r.real_root);
  // This thread reads too once finish() is called: one helper fewer.
  const std::size_t wanted = std::min<std::size_t>(
      r.channels.size(), std::clamp<std::size_t>(allowed_cpus().size(), 1, RECOVERY_THREADS));
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      r.helpers.emplace_back([&r] {
        name_this_thread("vistrel-recover");
        r.drain();
      });
    } catch (const std::system_error&) {
      break;  // the threads there are (this one at least) read the rest
    }
  }
}

ChannelRecovery::~ChannelRecovery() { finish(); }

void ChannelRecovery::finish() {
  if (!reading_) return;
  Reading& r = *reading_;
  r.drain();
  for (auto& h : r.helpers) h.join();
  // Inserted in listing order: of two names that decode alike, the later one stays.
  for (ChannelDir& c : r.channels) r.state.insert_channel(lossy_utf8(c.name), std::move(c.channel));
  reading_.reset();
}

void recover_channels(AppState& state) { ChannelRecovery(state).finish(); }
