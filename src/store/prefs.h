#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "store/app_state.h"

inline constexpr const char* PREFS_FILE_NAME = ".prefs.json";
inline constexpr const char* LEGACY_CANVAS_PREFS_FILE_NAME = ".canvas-prefs.json";
inline constexpr std::string_view READ_HOOK_MARKER_CONTENT = "disabled via vistrel Preferences\n";

/// Parses the text of `.prefs.json` (an object, or an array by position); nothing when any
/// rule is broken (the caller then uses all defaults).
std::optional<AppPrefs> parse_prefs(std::string_view text);

/// `.prefs.json` of `data_dir`, or all defaults when it is missing or fails to parse.
AppPrefs load_prefs(const std::filesystem::path& data_dir);

/// The file form: a pretty object of every preference in declaration order, no final line feed.
std::string prefs_file_text(const AppPrefs& prefs);

/// `current` with the patch applied; the failure is the refusal of the first refused
/// value by rank ("max_shots must be 10-5000", ...), and then nothing is applied.
Result<AppPrefs> apply_prefs_patch(AppPrefs current, const PrefsPatch& patch);

/// Writes `.prefs.json` in `data_dir` all or nothing (a temporary file renamed over it).
Status save_prefs(const std::filesystem::path& data_dir, const AppPrefs& prefs);

/// "$HOME/.claude/hooks/.vistrel-read-hook-off" ("/home/kevo" when HOME is unset or not
/// UTF-8; a relative path when HOME is empty).
std::filesystem::path read_hook_off_marker_path();

/// Removes the marker when `read_hook`, else writes it. The marker's directory is created
/// only when `create_dir` (a change of the preferences); at start it must already exist.
/// Errors are ignored.
void sync_read_hook_marker(bool read_hook, bool create_dir = false);
