#include "store/app_state.h"

#include <mutex>
#include <system_error>

#include "store/prefs.h"

namespace fs = std::filesystem;

std::shared_ptr<AppState> AppState::create(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path resolved = fs::canonical(dir, ec);
  fs::path data_dir = ec ? dir : resolved;
  ec.clear();
  fs::remove(data_dir / LEGACY_CANVAS_PREFS_FILE_NAME, ec);
  AppPrefs prefs = load_prefs(data_dir);
  sync_read_hook_marker(prefs.read_hook);
  return std::shared_ptr<AppState>(new AppState(std::move(data_dir), std::move(prefs)));
}

AppState::AppState(fs::path data_dir, AppPrefs prefs)
    : data_dir_(std::move(data_dir)), prefs_(std::move(prefs)) {}

AppPrefs AppState::get_prefs() const {
  std::shared_lock lock(prefs_mu_);
  return prefs_;
}

void AppState::set_prefs(const AppPrefs& prefs) {
  std::unique_lock lock(prefs_mu_);
  prefs_ = prefs;
}

Result<AppPrefs> AppState::change_prefs(const std::function<Result<AppPrefs>(AppPrefs)>& change) {
  std::lock_guard changing(prefs_change_mu_);
  Result<AppPrefs> changed = change(get_prefs());
  if (!changed) return changed;
  // The file first: a save that fails leaves the marker and the running values as they were.
  if (Status saved = save_prefs(data_dir_, *changed); !saved.ok()) return saved;
  sync_read_hook_marker(changed->read_hook, true);
  set_prefs(*changed);
  return changed;
}

void AppState::register_viewer(const std::string& channel, std::uint64_t id,
                               const Viewer& viewer) {
  std::unique_lock lock(viewers_mu_);
  viewers_[channel].insert_or_assign(id, viewer);
}

void AppState::set_viewer_visible(const std::string& channel, std::uint64_t id, bool visible) {
  std::unique_lock lock(viewers_mu_);
  auto it = viewers_.find(channel);
  if (it == viewers_.end()) return;
  auto v = it->second.find(id);
  if (v != it->second.end()) v->second.visible = visible;
}

void AppState::unregister_viewer(const std::string& channel, std::uint64_t id) {
  std::unique_lock lock(viewers_mu_);
  auto it = viewers_.find(channel);
  if (it == viewers_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) viewers_.erase(it);
}

std::vector<Viewer> AppState::viewers_for(const std::string& channel) const {
  std::shared_lock lock(viewers_mu_);
  std::vector<Viewer> out;
  auto append = [&](const std::string& key) {
    auto it = viewers_.find(key);
    if (it == viewers_.end()) return;
    for (const auto& [id, viewer] : it->second) out.push_back(viewer);
  };
  append(channel);
  if (channel != "_all") append("_all");
  return out;
}

std::optional<std::string> AppState::get_canvas_note(const std::string& key) const {
  std::shared_lock lock(notes_mu_);
  auto it = canvas_notes_.find(key);
  if (it == canvas_notes_.end()) return std::nullopt;
  return it->second.kind;
}

void AppState::set_canvas_note(const std::string& key, const std::string& kind) {
  std::unique_lock lock(notes_mu_);
  canvas_notes_.insert_or_assign(key, CanvasNote{kind, ++notes_written_});
  if (canvas_notes_.size() <= MAX_CANVAS_NOTES) return;
  // Full: the note written longest ago goes, never the app-wide one.
  auto oldest = canvas_notes_.end();
  for (auto it = canvas_notes_.begin(); it != canvas_notes_.end(); ++it) {
    if (it->first != "_app" && (oldest == canvas_notes_.end() || it->second.written < oldest->second.written)) {
      oldest = it;
    }
  }
  canvas_notes_.erase(oldest);
}

void AppState::clear_canvas_note(const std::string& key) {
  std::unique_lock lock(notes_mu_);
  canvas_notes_.erase(key);
}
