#include "store/entries.h"

#include <mutex>
#include <system_error>

#include "common/utf8.h"
#include "common/whole_file.h"
#include "store/entry_json.h"
#include "store/env_number.h"
#include "store/paths.h"
#include "store/shot_names.h"

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The name of the full-size copy, when the original file could be read, differs from the
// stored PNG and was written.
std::optional<std::string> write_full_copy(const fs::path& dir, const std::string& filename,
                                           const std::string& png,
                                           const std::optional<std::string>& original) {
  if (!original) return std::nullopt;
  auto bytes = read_whole_file(*original);
  if (!bytes || *bytes == png) return std::nullopt;
  std::string name = shot_stem(filename) + "__full.png";
  if (!write_whole_file(dir / name, *bytes).ok()) return std::nullopt;
  return name;
}

}  // namespace

fs::path sidecar_path(const fs::path& png_path) {
  fs::path p = png_path;
  p.replace_extension("json");
  return p;
}

void delete_entry_files(const Entry& entry) {
  fs::path png(entry.path);
  remove_quietly(png);
  remove_quietly(sidecar_path(png));
  fs::path dir = png.parent_path();
  if (entry.full && is_safe_component(*entry.full)) remove_quietly(dir / *entry.full);
  if (entry.popups && entry.popups->is_array()) {
    for (const auto& popup : *entry.popups) {
      if (!popup.is_object()) continue;
      auto it = popup.find("filename");
      if (it == popup.end() || !it->is_string()) continue;
      const auto& name = it->get_ref<const std::string&>();
      if (is_safe_component(name)) remove_quietly(dir / name);
    }
  }
}

std::uint64_t AppState::shot_cap() const {
  if (auto from_env = env_u64(MAX_SHOTS_ENV)) return *from_env;
  std::shared_lock lock(prefs_mu_, std::try_to_lock);
  return lock.owns_lock() ? prefs_.max_shots : DEFAULT_MAX_SHOTS;
}

Entry AppState::add_entry(NewShot shot) {
  // Names from outside must stay one component below the data directory.
  if (!is_safe_component(shot.channel) || !is_safe_component(shot.filename)) return Entry{};
  std::shared_lock writing(shot_writes_mu_);

  fs::path dir = data_dir_ / shot.channel;
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path png_path = dir / shot.filename;
  (void)write_whole_file(png_path, shot.png);
  std::optional<std::string> full =
      write_full_copy(dir, shot.filename, shot.png, shot.original_path);
  std::optional<PngMeta> png_meta = read_png_meta(shot.png);
  SidecarFacts facts{shot.png.size(), full, now_utc()};
  (void)write_whole_file(sidecar_path(png_path), sidecar_text(shot, facts));

  std::unique_lock lock(channels_mu_);
  Channel& channel = channels_[shot.channel];
  Entry entry;
  entry.id = channel.next_id++;
  entry.timestamp = now_utc();
  entry.filename = shot.filename;
  entry.description = std::move(shot.description);
  entry.w = shot.w;
  entry.h = shot.h;
  entry.orig_w = shot.orig_w;
  entry.orig_h = shot.orig_h;
  entry.bytes = shot.png.size();
  entry.kb = entry.bytes / 1024;
  entry.source = std::move(shot.source);
  entry.path = lossy_utf8(png_path.native());
  entry.png_meta = std::move(png_meta);
  entry.meta = std::move(shot.meta);
  entry.popups = std::move(shot.popups);
  entry.thread = std::move(shot.thread);
  entry.context = std::move(shot.context);
  entry.full = std::move(full);
  channel.entries.push_back(entry);

  std::uint64_t cap = shot_cap();
  if (channel.entries.size() > cap) {
    auto excess = static_cast<std::ptrdiff_t>(channel.entries.size() - cap);
    for (auto it = channel.entries.begin(); it != channel.entries.begin() + excess; ++it) {
      delete_entry_files(*it);
    }
    channel.entries.erase(channel.entries.begin(), channel.entries.begin() + excess);
  }

  auto event = std::make_shared<const EntryEvent>(
      EntryEvent{shot.channel, entry, entry_json_text(entry)});
  channel.entry_tx.send(event);
  entry_events_.send(event);
  return entry;
}

void AppState::with_shots_paused(const std::function<void()>& work) {
  std::unique_lock paused(shot_writes_mu_);
  work();
}

std::vector<Entry> AppState::list_entries(const std::string& channel) const {
  std::shared_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  return it == channels_.end() ? std::vector<Entry>{} : it->second.entries;
}

BroadcastReceiver<EntryEvent> AppState::subscribe_channel(const std::string& channel) {
  std::unique_lock lock(channels_mu_);
  return channels_[channel].entry_tx.subscribe();
}

void AppState::remove_entry(const std::string& channel, const std::string& filename) {
  std::unique_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  std::erase_if(it->second.entries, [&](const Entry& e) { return e.filename == filename; });
}

std::uint64_t AppState::clear_channel_entries(const std::string& channel) {
  std::unique_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return 0;
  std::uint64_t n = it->second.entries.size();
  it->second.entries.clear();
  return n;
}

std::vector<ChannelSummary> AppState::channel_summaries() const {
  std::shared_lock lock(channels_mu_);
  std::vector<ChannelSummary> out;
  out.reserve(channels_.size());
  for (const auto& [name, channel] : channels_) {
    ChannelSummary s{name, channel.entries.size(), std::nullopt, std::nullopt};
    if (!channel.entries.empty()) {
      s.last_timestamp = channel.entries.back().timestamp;
      s.last_source = channel.entries.back().source;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> AppState::channel_names() const {
  std::shared_lock lock(channels_mu_);
  std::vector<std::string> out;
  out.reserve(channels_.size());
  for (const auto& [name, channel] : channels_) out.push_back(name);
  return out;
}

void AppState::insert_channel(const std::string& name, Channel channel) {
  std::unique_lock lock(channels_mu_);
  channels_.insert_or_assign(name, std::move(channel));
}

void AppState::remove_channel(const std::string& name) {
  std::unique_lock lock(channels_mu_);
  channels_.erase(name);
}
