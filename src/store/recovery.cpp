#include "store/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/allowed_cpus.h"
#include "common/atomic_write.h"
#include "common/open_dir.h"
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

// One kept PNG of a channel directory, before its entry is built.
struct ShotFile {
  std::string name;  // the real file name, bytes as listed
  bool listed = false;  // its metadata could be read
  Timestamp mtime{};
  std::uint64_t size = 0;
  std::array<char, PNG_HEAD_BYTES> head{};  // the first bytes, `head_size` of them
  std::uint8_t head_size = 0;

  std::string_view head_bytes() const { return {head.data(), head_size}; }
};

// Buffers one reading thread uses again for every shot.
struct Scratch {
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { close_dir(); }

  // The channel directory `name` below `root_fd`, open for this thread until it reads another
  // channel; -1 when it cannot be opened.
  int dir(int root_fd, const std::string& name) {
    if (dir_name != &name) {
      close_dir();
      dir_fd = ::openat(root_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir_name = &name;
    }
    return dir_fd;
  }

  void close_dir() {
    if (dir_fd >= 0) ::close(dir_fd);
    dir_fd = -1;
    dir_name = nullptr;
  }

  std::string name;
  std::string bytes;
  int dir_fd = -1;
  const std::string* dir_name = nullptr;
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

// The sidecar's name beside `png_name`, written into `out`.
const std::string& sidecar_name(std::string_view png_name, std::string& out) {
  out.assign(png_name.substr(0, png_name.rfind('.')));
  out += ".json";
  return out;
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

SidecarFields read_sidecar(int at, const std::string& png_name, Scratch& scratch) {
  const OpenFile file(at, sidecar_name(png_name, scratch.name));
  std::string& text = scratch.bytes;
  if (!file.regular()) return {};
  text.reserve(static_cast<std::size_t>(file.st.st_size) + 1 + sidecar_padding());
  if (!read_bytes(file, text, static_cast<std::size_t>(-1))) return {};
  return read_sidecar_fields(text);
}

// The shot file's metadata and first bytes; false when its metadata cannot be read. What
// cannot be opened (no read permission) is still listed, by its metadata alone.
bool read_shot_file(int at, ShotFile& shot, Scratch& scratch) {
  const OpenFile file(at, shot.name);
  struct stat st = file.st;
  if (!file.ok() && ::fstatat(at, shot.name.c_str(), &st, 0) != 0) return false;
  shot.mtime = file_time(st);
  shot.size = static_cast<std::uint64_t>(st.st_size);
  if (file.regular() && read_bytes(file, scratch.bytes, PNG_HEAD_BYTES)) {
    shot.head_size = static_cast<std::uint8_t>(scratch.bytes.size());
    std::copy(scratch.bytes.begin(), scratch.bytes.end(), shot.head.begin());
  }
  return true;
}

Entry build_entry(ShotFile& file, SidecarFields& sidecar, std::uint64_t id,
                  const std::string& shown_dir) {
  Entry entry;
  entry.id = id;
  std::optional<Timestamp> parsed;
  if (sidecar.timestamp) parsed = parse_rfc3339_lenient(*sidecar.timestamp);
  entry.timestamp = parsed ? *parsed : file.mtime;
  entry.filename = is_valid_utf8(file.name) ? std::move(file.name) : lossy_utf8(file.name);
  entry.description = std::move(sidecar.description).value_or("");
  const PngSize size = png_dimensions(file.head_bytes());
  entry.w = size.w;
  entry.h = size.h;
  entry.orig_w = sidecar.orig_w;
  entry.orig_h = sidecar.orig_h;
  entry.bytes = file.size;
  entry.kb = file.size / 1024;
  entry.source = std::move(sidecar.source).value_or(std::string(RECOVERED_SOURCE));
  entry.path.reserve(shown_dir.size() + 1 + entry.filename.size());
  entry.path.append(shown_dir).append("/").append(entry.filename);
  entry.png_meta = read_png_meta(file.head_bytes(), file.size);
  entry.meta = std::move(sidecar.meta);
  entry.popups = std::move(sidecar.popups);
  entry.thread = std::move(sidecar.thread);
  entry.context = std::move(sidecar.context);
  entry.full = std::move(sidecar.full);
  return entry;
}

// Deletes the files of a shot that the cap removes, by their real names.
void delete_capped(const DirHandle& dir, const ShotFile& file, const SidecarFields& sidecar) {
  Entry entry;
  entry.filename = file.name;
  entry.full = sidecar.full;
  entry.popups = sidecar.popups;
  delete_entry_files(dir, entry);
}

/// Shots read by one task: a channel's listing is cut into pieces this long, so that the
/// threads finish together rather than wait for the one with the biggest channel.
constexpr std::size_t SHOTS_PER_TASK = 25;

// One channel directory found in the data directory, while it is read.
struct ChannelDir {
  std::string name;  // real name
  Channel channel{{}, BroadcastSender<EntryEvent>(CHANNEL_EVENT_CAPACITY), 1};
  std::vector<ShotFile> files;  // in listing order
  std::vector<SidecarFields> sidecars;  // of files[i]; apart, so that listing moves less
  std::atomic<std::size_t> pieces_left{0};
};

// Lists one channel directory: every shot name, in the file system's order. A file the
// human edited, cut or replaced is still theirs to see, so whatever its bytes hold it is
// listed; only the temporary files of a store that never finished (never a shot's name) are
// removed on the way. False when it cannot be listed: it is rebuilt empty.
bool list_channel(int root_fd, const std::string& real_root, ChannelDir& c) {
  OpenDir dir(root_fd, c.name);
  if (!dir.ok()) return false;
  // A channel directory that is a link is read, but nothing in it is removed: removals go
  // through a handle that no link leads out of the data directory.
  const Result<DirHandle> own = open_channel_dir(real_root, c.name, false);
  dir.each_name([&c, &own](std::string_view name) {
    if (is_temporary_file_name(name) && own && own->remove_file(std::string(name))) return;
    if (is_shot_name(name)) c.files.push_back(ShotFile{std::string(name)});
  });
  c.sidecars.resize(c.files.size());
  return true;
}

// Reads the metadata, first bytes and sidecar of shots [begin, end) of a listed channel.
// What cannot be read gives 0x0; a shot whose metadata cannot be read is left out.
void read_shots(int root_fd, ChannelDir& c, std::size_t begin, std::size_t end, Scratch& scratch) {
  const int at = scratch.dir(root_fd, c.name);
  for (std::size_t i = begin; i < end; ++i) {
    ShotFile& file = c.files[i];
    file.listed = read_shot_file(at, file, scratch);
    if (file.listed) c.sidecars[i] = read_sidecar(at, file.name, scratch);
  }
}

// Builds a read channel's entries, oldest first (ties in listing order), ids by that order,
// and cuts it to the cap, deleting the files of the cut shots.
void build_channel(const std::string& real_root, const std::string& shown_root, ChannelDir& c) {
  std::vector<ShotFile>& files = c.files;
  // The shots' positions are sorted rather than the records themselves, which are large.
  std::vector<std::size_t> order;
  order.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].listed) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&files](std::size_t a, std::size_t b) {
    return files[a].mtime < files[b].mtime;
  });
  const std::uint64_t count = order.size();
  const std::uint64_t cap = recovery_shot_cap();
  const std::uint64_t dropped = count > cap ? count - cap : 0;
  c.channel.next_id = count + 1;
  if (dropped > 0) {
    if (const Result<DirHandle> own = open_channel_dir(real_root, c.name, false)) {
      for (std::uint64_t i = 0; i < dropped; ++i)
        delete_capped(*own, files[order[i]], c.sidecars[order[i]]);
    }
  }
  const std::string shown_dir = shown_root + "/" + lossy_utf8(c.name);
  c.channel.entries.reserve(count - dropped);
  for (std::uint64_t i = dropped; i < count; ++i) {
    const std::size_t at = order[i];
    c.channel.entries.push_back(
        StoredEntry::unrendered(build_entry(files[at], c.sidecars[at], i + 1, shown_dir)));
  }
  std::vector<ShotFile>().swap(files);
  std::vector<SidecarFields>().swap(c.sidecars);
}

}  // namespace

std::uint64_t recovery_shot_cap() { return env_u64(MAX_SHOTS_ENV).value_or(DEFAULT_MAX_SHOTS); }

// The reading shared by the recovery threads: a queue of tasks, each the listing of one
// channel or the reading of a piece of a listed one. A listing puts its pieces at the front,
// so that few channels are half read at once and a thread mostly goes on in the directory it
// has open; the thread that reads a channel's last piece builds its entries.
struct ChannelRecovery::Reading {
  explicit Reading(AppState& state)
      : state(state), real_root(state.data_dir().string()), root(AT_FDCWD, real_root) {}

  struct Task {
    std::size_t channel;
    std::size_t begin = 0, end = 0;  // shots to read; none: the listing
  };

  // Runs tasks until every channel is built.
  void work() {
    Scratch scratch;
    std::unique_lock lock(mu);
    for (;;) {
      ready.wait(lock, [this] { return !tasks.empty() || channels_left == 0; });
      if (tasks.empty()) return;
      const Task task = tasks.front();
      tasks.pop_front();
      lock.unlock();
      const bool built = run(task, scratch);
      lock.lock();
      if (built && --channels_left == 0) ready.notify_all();
    }
  }

  // True when the task finished its channel.
  bool run(const Task& task, Scratch& scratch) {
    ChannelDir& c = channels[task.channel];
    if (task.begin == task.end) {
      if (!list_channel(root.fd(), real_root, c) || c.files.empty()) {
        build_channel(real_root, shown_root, c);
        return true;
      }
      const std::size_t pieces = (c.files.size() + SHOTS_PER_TASK - 1) / SHOTS_PER_TASK;
      c.pieces_left = pieces;
      {
        const std::lock_guard guard(mu);
        for (std::size_t p = pieces; p-- > 0;) {
          const std::size_t begin = p * SHOTS_PER_TASK;
          tasks.push_front({task.channel, begin, std::min(begin + SHOTS_PER_TASK, c.files.size())});
        }
      }
      ready.notify_all();
      return false;
    }
    read_shots(root.fd(), c, task.begin, task.end, scratch);
    if (--c.pieces_left != 0) return false;
    build_channel(real_root, shown_root, c);
    return true;
  }

  AppState& state;
  const std::string real_root;
  OpenDir root;
  std::string shown_root;
  // Only added to before the threads start.
  std::deque<ChannelDir> channels;
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Task> tasks;
  std::size_t channels_left = 0;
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
    r.channels.emplace_back().name = std::move(name);
  }
  r.channels_left = r.channels.size();
  for (std::size_t i = 0; i < r.channels.size(); ++i) r.tasks.push_back({i});
  r.shown_root = lossy_utf8(r.real_root);
  // This thread reads too once finish() is called: one helper fewer.
  const std::size_t wanted =
      r.channels.empty() ? 0 : std::clamp<std::size_t>(allowed_cpus().size(), 1, RECOVERY_THREADS);
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      r.helpers.emplace_back([&r] {
        name_this_thread("vistrel-recover");
        // A descriptor table of its own: the process's one would have every open and close
        // of twenty thousand files wait on its lock. No descriptor is handed between the
        // reading threads; the data directory's is open before they start.
        (void)::unshare(CLONE_FILES);
        r.work();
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
  r.work();
  for (auto& h : r.helpers) h.join();
  // Inserted in listing order: of two names that decode alike, the later one stays.
  for (ChannelDir& c : r.channels) r.state.insert_channel(lossy_utf8(c.name), std::move(c.channel));
  reading_.reset();
}

void recover_channels(AppState& state) { ChannelRecovery(state).finish(); }
