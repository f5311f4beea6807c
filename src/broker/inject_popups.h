#pragma once
// A shot's child windows (owned dropdowns, dialogs): their images are written beside
// the shot as "{stem}__popup{n}.png" and described by one record each.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

/// Writes the usable elements of `popups` (objects whose `image` is a decodable data URL)
/// into `channel_dir`, unchanged, and returns their records in array order: the element
/// without `image`, plus `filename`, `w`, `h` and `kb`. Every element uses up its number n,
/// a dropped one too. Nothing when no element was usable.
std::optional<nlohmann::json> store_child_windows(const std::vector<nlohmann::json>& popups,
                                                  const std::filesystem::path& channel_dir,
                                                  const std::string& shot_name);
