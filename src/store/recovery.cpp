#include "store/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "store/entries.h"
#include "store/env_number.h"

namespace {

using nlohmann::json;

// One kept PNG of a channel directory, before its entry is built.
struct ShotFile {
  std::string name;      // the real file name, bytes as listed
  std::string path;      // the real path
  Timestamp mtime{};
  std::uint64_t size = 0;
};

Timestamp file_time(const struct stat& st) {
  return Timestamp(std::chrono::seconds(st.st_mtim.tv_sec)) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

// The names in directory `path` except "." and "..", in the file system's order; nothing
// when the directory cannot be listed.
std::vector<std::string> list_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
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

std::string sidecar_of(std::string_view png_path) {
  const std::size_t dot = png_path.rfind('.');
  return std::string(png_path.substr(0, dot)) + ".json";
}

// The whole file, or empty when it cannot be read.
std::string read_bytes(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The sidecar as a JSON object; an empty object when it is missing or unusable.
json read_sidecar(const std::string& png_path) {
  const std::string text = read_bytes(sidecar_of(png_path));
  if (text.empty() || !is_valid_utf8(text)) return json::object();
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

// The sidecar's facts that deleting a shot needs; enough for a shot the cap removes.
Entry files_of(const ShotFile& file) {
  const json sidecar = read_sidecar(file.path);
  Entry entry;
  entry.path = file.path;
  entry.full = string_member(sidecar, "full");
  entry.popups = value_member(sidecar, "popups");
  return entry;
}

Entry build_entry(const ShotFile& file, std::uint64_t id, const std::string& shown_dir) {
  const std::string bytes = read_bytes(file.path);
  const json sidecar = read_sidecar(file.path);
  Entry entry;
  entry.id = id;
  const std::optional<std::string> stamp = string_member(sidecar, "timestamp");
  std::optional<Timestamp> parsed;
  if (stamp) parsed = parse_rfc3339_lenient(*stamp);
  entry.timestamp = parsed ? *parsed : file.mtime;
  entry.filename = lossy_utf8(file.name);
  entry.description = string_member(sidecar, "description").value_or("");
  const PngSize size = png_dimensions(bytes);
  entry.w = size.w;
  entry.h = size.h;
  entry.orig_w = side_u32(sidecar, "orig_w");
  entry.orig_h = side_u32(sidecar, "orig_h");
  entry.bytes = file.size;
  entry.kb = file.size / 1024;
  entry.source = string_member(sidecar, "source").value_or(std::string(RECOVERED_SOURCE));
  entry.path = shown_dir + "/" + entry.filename;
  entry.png_meta = read_png_meta(bytes);
  entry.meta = value_member(sidecar, "meta");
  entry.popups = value_member(sidecar, "popups");
  entry.thread = string_member(sidecar, "thread");
  entry.context = string_member(sidecar, "context");
  entry.full = string_member(sidecar, "full");
  return entry;
}

// The kept PNG files of one channel directory, oldest first (ties in listing order).
std::vector<ShotFile> shot_files(const std::string& dir) {
  std::vector<ShotFile> files;
  for (std::string& name : list_names(dir)) {
    if (!is_shot_name(name)) continue;
    ShotFile file;
    file.path = dir + "/" + name;
    struct stat st {};
    if (::stat(file.path.c_str(), &st) != 0) continue;
    file.name = std::move(name);
    file.mtime = file_time(st);
    file.size = static_cast<std::uint64_t>(st.st_size);
    files.push_back(std::move(file));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const ShotFile& a, const ShotFile& b) { return a.mtime < b.mtime; });
  return files;
}

Channel recover_channel(const std::string& dir, const std::string& shown_dir) {
  const std::vector<ShotFile> files = shot_files(dir);
  const std::uint64_t count = files.size();
  const std::uint64_t cap = recovery_shot_cap();
  const std::uint64_t dropped = count > cap ? count - cap : 0;
  Channel channel{{}, BroadcastSender<EntryEvent>(CHANNEL_EVENT_CAPACITY), count + 1};
  for (std::uint64_t i = 0; i < dropped; ++i) delete_entry_files(files_of(files[i]));
  channel.entries.reserve(count - dropped);
  for (std::uint64_t i = dropped; i < count; ++i)
    channel.entries.push_back(build_entry(files[i], i + 1, shown_dir));
  return channel;
}

}  // namespace

std::uint64_t recovery_shot_cap() { return env_u64(MAX_SHOTS_ENV).value_or(DEFAULT_MAX_SHOTS); }

void recover_channels(AppState& state) {
  const std::string root = state.data_dir().string();
  const std::string shown_root = lossy_utf8(root);
  for (const std::string& name : list_names(root)) {
    const std::string dir = root + "/" + name;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string channel_name = lossy_utf8(name);
    state.insert_channel(channel_name, recover_channel(dir, shown_root + "/" + channel_name));
  }
}
