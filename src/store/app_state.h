#pragma once
// The broker's one shared state. Every accessor takes one lock, does its work without
// waiting for anything else and releases the lock before it returns; none is ever held
// across a co_await. Two exceptions, both ordered the same way so they cannot deadlock:
// add_entry holds the shot-writes lock (shared) from the renaming of its files into place
// until the entry is appended, with the channels lock inside it; with_shots_paused holds
// the shot-writes lock exclusively around a clear or delete. add_entry and change_prefs
// write files and may wait: call them from the blocking pool, not the network threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "common/time_text.h"
#include "images/png_meta.h"
#include "store/app_prefs.h"
#include "store/broadcast.h"

inline constexpr std::size_t GLOBAL_EVENT_CAPACITY = 256;
inline constexpr std::size_t CHANNEL_EVENT_CAPACITY = 64;
/// Most canvas notes kept: any client may note any channel name, shot or not.
inline constexpr std::size_t MAX_CANVAS_NOTES = 1024;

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

/// An entry as its channel keeps it, with its declaration-order JSON text made once: a
/// listing joins these texts instead of serialising every entry again.
struct StoredEntry {
  /// Makes the text of `entry`.
  explicit StoredEntry(Entry entry);
  /// Leaves the text to the first listing of the channel: start-up rebuilds thousands of
  /// entries, most of which are never listed.
  static StoredEntry unrendered(Entry entry);
  Entry entry;
  /// Empty until made; changed only under the channels write lock.
  mutable std::string record_json;

 private:
  StoredEntry() = default;
};

/// One channel in memory.
struct Channel {
  std::vector<StoredEntry> entries;  // oldest first
  BroadcastSender<EntryEvent> entry_tx{CHANNEL_EVENT_CAPACITY};
  std::uint64_t next_id = 1;
  /// Made by a viewer's subscription to a channel that did not exist: while no shot was
  /// ever added, it is forgotten when its last viewer leaves.
  bool made_by_viewer = false;
  /// The listing of `entries`, joined at the first listing after they changed; every
  /// change to `entries` resets it.
  mutable std::shared_ptr<const std::string> listing;
};

/// What GET /api/channels needs of one channel.
struct ChannelSummary {
  std::string name;
  std::uint64_t count = 0;
  std::optional<Timestamp> last_timestamp;
  std::optional<std::string> last_source;
};

/// A child window's image, for the record at the same position in the entry's `popups`;
/// stored as "{stem}__popup{number}.png".
struct ChildWindow {
  std::size_t number = 0;
  std::string bytes;
};

/// A shot on its way into the store: its entry as far as the caller knows it and the bytes
/// of its files. The store names the files and fills in the rest of the entry (`id`,
/// `timestamp`, the final `filename`, `bytes`, `kb`, `path`, `png_meta`, `full`).
struct PendingShot {
  std::string channel;
  /// `filename` is the name asked for; `description`, `w`, `h`, `orig_w`, `orig_h`,
  /// `source`, `meta`, `popups`, `thread` and `context` are stored as given.
  Entry entry;
  std::string png;
  /// One per record of `entry.popups`, in the same order; each record gets its `filename`.
  std::vector<ChildWindow> child_windows;
  /// The full-size original, kept as "{stem}__full.png" when it differs from `png`.
  std::optional<std::string> original;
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
  /// Applies `change` to the current preferences and, when it gives new ones, saves them to
  /// `.prefs.json` (all or nothing), brings the read-hook-off marker in line and makes them
  /// current. Changes run one at a time, so two at once never lose each other's fields. A
  /// refused change or a failed save changes nothing and gives its failure.
  Result<AppPrefs> change_prefs(const std::function<Result<AppPrefs>(AppPrefs)>& change);

  // Viewer registry, keyed by channel ("_all" for /ws/_all) then connection id.
  void register_viewer(const std::string& channel, std::uint64_t id, const Viewer& viewer);
  void set_viewer_visible(const std::string& channel, std::uint64_t id, bool visible);
  void unregister_viewer(const std::string& channel, std::uint64_t id);
  /// The viewers of `channel`, then those of "_all" (listed once when channel is "_all").
  std::vector<Viewer> viewers_for(const std::string& channel) const;

  // Canvas notes: channel name or "_app" -> "webview" | "zov". Memory only.
  std::optional<std::string> get_canvas_note(const std::string& key) const;
  /// Beyond MAX_CANVAS_NOTES notes, the one written longest ago (never "_app") is forgotten.
  void set_canvas_note(const std::string& key, const std::string& kind);
  void clear_canvas_note(const std::string& key);

  // Channels and entries.
  /// Stores one shot all or nothing: picks a free name (no concurrent store gets the same
  /// one), writes the child windows, the full-size copy, the sidecar and the PNG under
  /// temporary names and renames them into place, PNG last; then appends the entry
  /// (trimming the channel to the cap) and publishes it. A failure removes whatever it
  /// wrote and stores nothing: 400 for a channel or file name that is not one path
  /// component or that the file system refuses, 507 for a full disk, 500 otherwise.
  Result<Entry> add_entry(PendingShot shot);
  std::vector<Entry> list_entries(const std::string& channel) const;
  /// The channel's entries as one JSON array of their declaration-order texts, oldest
  /// first; "[]" for a channel not in memory. Joined once per change and shared by every
  /// listing until the next.
  std::shared_ptr<const std::string> list_entries_json(const std::string& channel) const;
  BroadcastReceiver<EntryEvent> subscribe_channel(const std::string& channel);
  /// Forgets `channel` when a viewer's subscription made it, no shot was ever added to it
  /// and nobody subscribes to it any more; called when a viewer of it has left.
  void forget_unwatched_channel(const std::string& channel);
  void remove_entry(const std::string& channel, const std::string& filename);
  std::uint64_t clear_channel_entries(const std::string& channel);
  std::vector<ChannelSummary> channel_summaries() const;
  std::vector<std::string> channel_names() const;
  /// Changes whenever a channel comes or goes (not when its shots do): what is built from
  /// channel_names() stays right while this is the same.
  std::uint64_t channel_set_version() const {
    return channel_set_version_.load(std::memory_order_acquire);
  }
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
  /// The name to store a shot asked for as `wanted` under, held until release_name.
  std::string hold_free_name(const std::string& channel, const std::string& wanted);
  void release_name(const std::string& channel, const std::string& name);

  std::filesystem::path data_dir_;
  BroadcastSender<EntryEvent> entry_events_{GLOBAL_EVENT_CAPACITY};

  // Shared by each add_entry from its first file write to its append; always taken
  // before channels_mu_.
  std::shared_mutex shot_writes_mu_;
  // Names picked by stores still writing, per channel: taken for every other store.
  std::mutex pending_names_mu_;
  std::set<std::pair<std::string, std::string>> pending_names_;
  mutable std::shared_mutex channels_mu_;
  std::map<std::string, Channel> channels_;
  // One step each time channels_ gains or loses a name, under channels_mu_.
  std::atomic<std::uint64_t> channel_set_version_{0};
  void channel_set_changed() { channel_set_version_.fetch_add(1, std::memory_order_release); }
  mutable std::shared_mutex viewers_mu_;
  std::map<std::string, std::map<std::uint64_t, Viewer>> viewers_;
  mutable std::shared_mutex notes_mu_;
  /// A canvas kind and when it was noted, counted in notes written.
  struct CanvasNote {
    std::string kind;
    std::uint64_t written = 0;
  };
  std::map<std::string, CanvasNote> canvas_notes_;
  std::uint64_t notes_written_ = 0;
  mutable std::shared_mutex prefs_mu_;
  AppPrefs prefs_;
  // Held by change_prefs from reading the preferences to replacing them.
  std::mutex prefs_change_mu_;
};
