#pragma once
// A shot's child windows (owned dropdowns, dialogs): each usable element of the request's
// `popups` becomes one record of the entry's `popups` and one image file beside the shot.

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/app_state.h"

/// The records of a shot's child windows and their images, in array order.
struct ChildWindows {
  /// Each the element without `image`, plus `w`, `h` and `kb`; the store adds `filename`.
  nlohmann::json records = nlohmann::json::array();
  std::vector<ChildWindow> images;
};

/// Reads the usable elements of `popups` (objects whose `image` is a decodable data URL),
/// numbering every element by its position: a dropped element uses up its number too.
/// Nothing when no element was usable. The images are kept unchanged, never resized.
std::optional<ChildWindows> read_child_windows(std::vector<nlohmann::json>& popups);
