#include "store/app_state.h"

#include <mutex>

#include "common/atomic_write.h"
#include "common/env_names.h"
#include "common/utf8.h"
#include "store/entries.h"
#include "store/entry_json.h"
#include "store/env_number.h"
#include "store/paths.h"
#include "store/shot_names.h"

namespace fs = std::filesystem;

namespace {

// Names each child-window record after its file, "{stem}__popup{n}.png", and returns the
// files to write.
std::vector<std::pair<std::string, const std::string*>> name_child_windows(
    Entry& entry, const std::vector<ChildWindow>& windows, const std::string& stem) {
  std::vector<std::pair<std::string, const std::string*>> files;
  if (windows.empty() || !entry.popups || !entry.popups->is_array()) return files;
  for (std::size_t i = 0; i < windows.size() && i < entry.popups->size(); ++i) {
    std::string name = stem + "__popup" + std::to_string(windows[i].number) + ".png";
    nlohmann::json& record = (*entry.popups)[i];
    if (record.is_object()) record["filename"] = name;
    files.emplace_back(std::move(name), &windows[i].bytes);
  }
  return files;
}

}  // namespace

std::uint64_t AppState::shot_cap() const {
  if (auto from_env = env_u64(MAX_SHOTS_ENV)) return *from_env;
  std::shared_lock lock(prefs_mu_, std::try_to_lock);
  return lock.owns_lock() ? prefs_.max_shots : DEFAULT_MAX_SHOTS;
}

std::string AppState::hold_free_name(const std::string& channel, const std::string& wanted) {
  std::lock_guard lock(pending_names_mu_);
  std::string name = unique_shot_name(data_dir_ / channel, wanted, now_utc(), [&](const std::string& n) {
    return pending_names_.count({channel, n}) > 0;
  });
  pending_names_.emplace(channel, name);
  return name;
}

void AppState::release_name(const std::string& channel, const std::string& name) {
  std::lock_guard lock(pending_names_mu_);
  pending_names_.erase({channel, name});
}

Result<Entry> AppState::add_entry(PendingShot shot) {
  Entry& entry = shot.entry;
  // Names from outside must stay one component below the data directory.
  if (!is_safe_component(shot.channel)) return Status::InvalidArgument("Invalid channel name");
  if (!is_safe_component(entry.filename)) return Status::InvalidArgument("Invalid file name");

  auto dir = open_channel_dir(data_dir_, shot.channel, true);
  if (!dir) return dir.status();

  entry.filename = hold_free_name(shot.channel, entry.filename);
  struct Release {
    AppState& state;
    const std::string channel;
    const std::string name;
    ~Release() { state.release_name(channel, name); }
  } release{*this, shot.channel, entry.filename};

  // Everything but the PNG first: the PNG's arrival is what makes the shot exist on disk.
  const std::string stem = shot_stem(entry.filename);
  StagedFiles files(*dir);
  for (const auto& [name, bytes] : name_child_windows(entry, shot.child_windows, stem)) {
    if (Status s = files.stage(name, *bytes); !s.ok()) return s;
  }
  entry.full.reset();
  if (shot.original && *shot.original != shot.png) {
    std::string full = stem + "__full.png";
    if (Status s = files.stage(full, *shot.original); !s.ok()) return s;
    entry.full = std::move(full);
  }
  entry.bytes = shot.png.size();
  entry.kb = entry.bytes / 1024;
  entry.png_meta = read_png_meta(shot.png);
  const fs::path png_path = data_dir_ / shot.channel / entry.filename;
  entry.path = lossy_utf8(png_path.native());
  if (Status s = files.stage(sidecar_path(entry.filename).string(), sidecar_text(entry, now_utc()));
      !s.ok()) {
    return s;
  }
  if (Status s = files.stage(entry.filename, shot.png); !s.ok()) return s;

  std::shared_lock writing(shot_writes_mu_);
  if (Status s = files.commit(); !s.ok()) return s;

  // The entries over the cap leave the list under the lock; their files are removed after
  // it is released, so that listings and other shots never wait behind the disk.
  std::vector<Entry> evicted;
  {
    std::unique_lock lock(channels_mu_);
    auto [found, made] = channels_.try_emplace(shot.channel);
    if (made) channel_set_changed();
    Channel& channel = found->second;
    entry.id = channel.next_id++;
    entry.timestamp = now_utc();
    channel.entries.emplace_back(entry);
    channel.listing.reset();

    std::uint64_t cap = shot_cap();
    if (channel.entries.size() > cap) {
      auto excess = static_cast<std::ptrdiff_t>(channel.entries.size() - cap);
      for (auto it = channel.entries.begin(); it != channel.entries.begin() + excess; ++it) {
        evicted.push_back(std::move(it->entry));
      }
      channel.entries.erase(channel.entries.begin(), channel.entries.begin() + excess);
    }

    auto event = std::make_shared<const EntryEvent>(
        EntryEvent{shot.channel, entry, entry_json_text(entry)});
    channel.entry_tx.send(event);
    entry_events_.send(event);
  }
  for (const Entry& gone : evicted) delete_entry_files(*dir, gone);
  return std::move(entry);
}

void AppState::with_shots_paused(const std::function<void()>& work) {
  std::unique_lock paused(shot_writes_mu_);
  work();
}

std::vector<Entry> AppState::list_entries(const std::string& channel) const {
  std::shared_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  std::vector<Entry> out;
  if (it == channels_.end()) return out;
  out.reserve(it->second.entries.size());
  for (const StoredEntry& stored : it->second.entries) out.push_back(stored.entry);
  return out;
}

namespace {

std::string join_listing(const std::vector<StoredEntry>& entries) {
  if (entries.empty()) return "[]";
  std::size_t size = 1 + entries.size();
  for (const StoredEntry& stored : entries) size += stored.record_json.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (const StoredEntry& stored : entries) {
    out += stored.record_json;
    out += ',';
  }
  out.back() = ']';
  return out;
}

}  // namespace

std::shared_ptr<const std::string> AppState::list_entries_json(const std::string& channel) const {
  // Texts of entries rebuilt at start-up, made the first time they are listed: under the
  // read lock, so that other channels are not held up meanwhile. Ids identify them: only
  // rebuilt entries lack a text, and ids are unique within a channel.
  std::unordered_map<std::uint64_t, std::string> made;
  {
    std::shared_lock lock(channels_mu_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return std::make_shared<const std::string>("[]");
    if (it->second.listing) return it->second.listing;
    for (const StoredEntry& stored : it->second.entries)
      if (stored.record_json.empty()) made.emplace(stored.entry.id, entry_to_record_json(stored.entry));
  }
  // Joined under the write lock: the listing is the cache's, and entries cannot change
  // between the join and keeping it.
  std::unique_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return std::make_shared<const std::string>("[]");
  const Channel& found = it->second;
  if (found.listing) return found.listing;
  for (const StoredEntry& stored : found.entries) {
    if (!stored.record_json.empty()) continue;
    auto text = made.find(stored.entry.id);
    stored.record_json = text != made.end() ? std::move(text->second) : entry_to_record_json(stored.entry);
  }
  found.listing = std::make_shared<const std::string>(join_listing(found.entries));
  return found.listing;
}

BroadcastReceiver<EntryEvent> AppState::subscribe_channel(const std::string& channel) {
  std::unique_lock lock(channels_mu_);
  auto [it, made] = channels_.try_emplace(channel);
  if (made) {
    it->second.made_by_viewer = true;
    channel_set_changed();
  }
  return it->second.entry_tx.subscribe();
}

void AppState::forget_unwatched_channel(const std::string& channel) {
  std::unique_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  const Channel& c = it->second;
  if (c.made_by_viewer && c.next_id == 1 && c.entry_tx.receiver_count() == 0) {
    channels_.erase(it);
    channel_set_changed();
  }
}

void AppState::remove_entry(const std::string& channel, const std::string& filename) {
  std::unique_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  std::erase_if(it->second.entries,
                [&](const StoredEntry& e) { return e.entry.filename == filename; });
  it->second.listing.reset();
}

std::uint64_t AppState::clear_channel_entries(const std::string& channel) {
  std::unique_lock lock(channels_mu_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return 0;
  std::uint64_t n = it->second.entries.size();
  it->second.entries.clear();
  it->second.listing.reset();
  return n;
}

std::vector<ChannelSummary> AppState::channel_summaries() const {
  std::shared_lock lock(channels_mu_);
  std::vector<ChannelSummary> out;
  out.reserve(channels_.size());
  for (const auto& [name, channel] : channels_) {
    ChannelSummary s{name, channel.entries.size(), std::nullopt, std::nullopt};
    if (!channel.entries.empty()) {
      s.last_timestamp = channel.entries.back().entry.timestamp;
      s.last_source = channel.entries.back().entry.source;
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
  channel_set_changed();
}

void AppState::remove_channel(const std::string& name) {
  std::unique_lock lock(channels_mu_);
  if (channels_.erase(name) > 0) channel_set_changed();
}
