#pragma once
// The broker's one shared state. Every accessor takes one lock, does its work without
// waiting for anything else and releases the lock before it returns; none is ever held
// across a co_await. Two exceptions, both ordered the same way so they cannot deadlock:
// add_entry holds the shot-writes lock (shared) from its first file write until the
// entry is appended, with the channels lock inside it; with_shots_paused holds the
// shot-writes lock exclusively around a clear or delete.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/time_text.h"
#include "images/png_meta.h"
#include "store/broadcast.h"

inline constexpr std::size_t GLOBAL_EVENT_CAPACITY = 256;
inline constexpr std::size_t CHANNEL_EVENT_CAPACITY = 64;
inline constexpr std::uint64_t DEFAULT_MAX_SHOTS = 200;
inline constexpr std::uint64_t DEFAULT_RETENTION_DAYS = 30;
inline constexpr std::uint8_t DEFAULT_WEBVIEW_WIDTH = 20;

/// The preferences, in the order `.prefs.json` is written.
struct AppPrefs {
  std::string default_canvas = "webview";
  bool read_hook = true;
  std::uint64_t max_shots = DEFAULT_MAX_SHOTS;
  std::uint64_t retention_days = DEFAULT_RETENTION_DAYS;
  bool update_alerts = true;
  std::uint8_t webview_width = DEFAULT_WEBVIEW_WIDTH;
  bool update_autoswitch = true;
  bool operator==(const AppPrefs&) const = default;
};

/// One connected viewer page.
struct Viewer {
  std::string surface;
  std::optional<std::string> session;
  bool visible = false;
};

/// One stored shot, fields in declaration order.
struct Entry {
  std::uint64_t id = 0;
  Timestamp timestamp{};
  std::string filename;
  std::string description;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
  std::uint64_t bytes = 0;
  std::uint64_t kb = 0;
  std::string source;
  std::string path;
  std::optional<PngMeta> png_meta;
  std::optional<nlohmann::json> meta;
  std::optional<nlohmann::json> popups;
  std::optional<std::string> thread;
  std::optional<std::string> context;
  std::optional<std::string> full;
};

/// One published shot. The same event goes to the channel's queue and to the
/// all-channels queue; `entry_json` is the entry's sorted-key JSON text, serialised
/// once here so that no viewer session builds it again.
struct EntryEvent {
  std::string channel;
  Entry entry;
  std::string entry_json;
};

/// One channel in memory.
struct Channel {
  std::vector<Entry> entries;  // oldest first
  BroadcastSender<EntryEvent> entry_tx{CHANNEL_EVENT_CAPACITY};
  std::uint64_t next_id = 1;
};

/// What GET /api/channels needs of one channel.
struct ChannelSummary {
  std::string name;
  std::uint64_t count = 0;
  std::optional<Timestamp> last_timestamp;
  std::optional<std::string> last_source;
};

/// Everything `add_entry` stores for one shot.
struct NewShot {
  std::string channel;
  std::string png;  // the PNG bytes
  std::string filename;
  std::string description;
  std::string source;
  std::optional<std::string> thread;
  std::optional<std::string> context;
  std::optional<std::string> original_path;  // a full-size source file to keep beside the shot
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
  std::optional<nlohmann::json> meta;
  std::optional<nlohmann::json> popups;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

class AppState {
 public:
  /// Creates the data directory, loads `.prefs.json`, keeps the read-hook-off marker in step.
  static std::shared_ptr<AppState> create(const std::filesystem::path& dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  BroadcastSender<EntryEvent>& entry_events() { return entry_events_; }

  // Preferences.
  AppPrefs get_prefs() const;
  void set_prefs(const AppPrefs& prefs);

  // Viewer registry, keyed by channel ("_all" for /ws/_all) then connection id.
  void register_viewer(const std::string& channel, std::uint64_t id, const Viewer& viewer);
  void set_viewer_visible(const std::string& channel, std::uint64_t id, bool visible);
  void unregister_viewer(const std::string& channel, std::uint64_t id);
  /// The viewers of `channel`, then those of "_all" (listed once when channel is "_all").
  std::vector<Viewer> viewers_for(const std::string& channel) const;

  // Canvas notes: channel name or "_app" -> "webview" | "zov". Memory only.
  std::optional<std::string> get_canvas_note(const std::string& key) const;
  void set_canvas_note(const std::string& key, const std::string& kind);
  void clear_canvas_note(const std::string& key);

  // Channels and entries.
  /// Writes the shot's files, appends its entry (trimming the channel to the cap) and
  /// publishes it. Callers check `channel` and `filename` with is_safe_component first; a
  /// name that is not one safe path component writes and stores nothing and gives an entry
  /// with id 0 (stored ids start at 1).
  Entry add_entry(NewShot shot);
  std::vector<Entry> list_entries(const std::string& channel) const;
  BroadcastReceiver<EntryEvent> subscribe_channel(const std::string& channel);
  void remove_entry(const std::string& channel, const std::string& filename);
  std::uint64_t clear_channel_entries(const std::string& channel);
  std::vector<ChannelSummary> channel_summaries() const;
  std::vector<std::string> channel_names() const;
  /// Runs `work` while no `add_entry` is between writing a shot's files and storing its
  /// entry, and none starts: removing a channel's files and entries as one step then
  /// cannot strand a new shot's entry without its files.
  void with_shots_paused(const std::function<void()>& work);
  /// Start-up recovery and retention: put a rebuilt channel in place / forget one.
  void insert_channel(const std::string& name, Channel channel);
  void remove_channel(const std::string& name);

 private:
  explicit AppState(std::filesystem::path data_dir, AppPrefs prefs);
  /// VISTREL_MAX_SHOTS when valid, else max_shots if the preferences can be read at once,
  /// else the default.
  std::uint64_t shot_cap() const;

  std::filesystem::path data_dir_;
  BroadcastSender<EntryEvent> entry_events_{GLOBAL_EVENT_CAPACITY};

  // Shared by each add_entry from its first file write to its append; always taken
  // before channels_mu_.
  std::shared_mutex shot_writes_mu_;
  mutable std::shared_mutex channels_mu_;
  std::map<std::string, Channel> channels_;
  mutable std::shared_mutex viewers_mu_;
  std::map<std::string, std::map<std::uint64_t, Viewer>> viewers_;
  mutable std::shared_mutex notes_mu_;
  std::map<std::string, std::string> canvas_notes_;
  mutable std::shared_mutex prefs_mu_;
  AppPrefs prefs_;
};
