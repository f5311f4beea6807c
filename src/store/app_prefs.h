#pragma once
// The preferences, each declared once. PrefsOf gives every preference its member, type
// and default; pref_rows gives it its JSON key and what a change may set. From these two,
// and nothing else, come `.prefs.json` (read and written), the change record of
// POST "/api/prefs" with its refusals, and both answers of "/api/prefs".
//
// A new preference: one member in PrefsOf and one row in pref_rows. The rows' order is the
// order of the file, of the GET answer and of the array form; PrefsOf keeps the same order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

inline constexpr std::string_view DEFAULT_CANVAS = "webview";
inline constexpr std::uint64_t DEFAULT_MAX_SHOTS = 200;
inline constexpr std::uint64_t DEFAULT_RETENTION_DAYS = 30;
inline constexpr std::uint8_t DEFAULT_WEBVIEW_WIDTH = 20;

/// The canvas kinds a change of `default_canvas` may choose.
inline constexpr std::string_view CANVAS_KINDS[] = {"zov", "webview"};

/// What a member of PrefsOf holds: the value itself (AppPrefs) or, with std::optional, a
/// change that may be absent (PrefsPatch).
template <typename T> using PrefValue = T;

namespace prefs_detail {
/// A member's starting value: the preference's default, or no change.
template <template <typename> class Slot, typename T>
Slot<T> initial(T preset) {
  if constexpr (std::is_same_v<Slot<T>, T>) {
    return preset;
  } else {
    return Slot<T>{};
  }
}
}  // namespace prefs_detail

/// Every preference with its type and default, in the order of its row in pref_rows.
template <template <typename> class Slot>
struct PrefsOf {
  Slot<std::string> default_canvas = prefs_detail::initial<Slot>(std::string(DEFAULT_CANVAS));
  Slot<bool> read_hook = prefs_detail::initial<Slot>(true);
  Slot<std::uint64_t> max_shots = prefs_detail::initial<Slot>(DEFAULT_MAX_SHOTS);
  Slot<std::uint64_t> retention_days = prefs_detail::initial<Slot>(DEFAULT_RETENTION_DAYS);
  Slot<bool> update_alerts = prefs_detail::initial<Slot>(true);
  Slot<std::uint8_t> webview_width = prefs_detail::initial<Slot>(DEFAULT_WEBVIEW_WIDTH);
  Slot<bool> update_autoswitch = prefs_detail::initial<Slot>(true);
  bool operator==(const PrefsOf&) const = default;
};

/// The preferences. Values loaded from `.prefs.json` may lie outside the limits below:
/// only a change is held to them.
using AppPrefs = PrefsOf<PrefValue>;

/// A change of the preferences (the body of POST "/api/prefs"): an absent member leaves
/// the current value.
using PrefsPatch = PrefsOf<std::optional>;

/// What a change may set, and the refusal when it sets anything else. A preference with
/// no refusal takes any value of its type.
struct PrefLimits {
  std::uint64_t low = 0;                     // numbers
  std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
  std::span<const std::string_view> words;   // texts: the values allowed (none: any)
  std::string_view refusal;
  /// Of several refused values in one change, the one of the lowest rank is reported.
  int rank = 0;
};

/// One preference of PrefsOf<Slot>: its JSON key, its member, its limits.
template <typename P, typename M>
struct PrefRow {
  std::string_view key;
  M P::*member;
  PrefLimits limits;
};

template <typename P, typename M>
constexpr PrefRow<P, M> pref_row(std::string_view key, M P::*member, PrefLimits limits = {}) {
  return {key, member, limits};
}

/// The row of every preference, in the order `.prefs.json` and the GET answer write them
/// and a JSON array gives them. The refusal texts reach clients word for word.
template <template <typename> class Slot>
constexpr auto pref_rows() {
  using P = PrefsOf<Slot>;
  return std::tuple{
      pref_row("default_canvas", &P::default_canvas,
               {.words = CANVAS_KINDS, .refusal = "default_canvas must be zov|webview", .rank = 0}),
      pref_row("read_hook", &P::read_hook),
      pref_row("max_shots", &P::max_shots,
               {.low = 10, .high = 5000, .refusal = "max_shots must be 10-5000", .rank = 1}),
      pref_row("retention_days", &P::retention_days,
               {.high = 3650, .refusal = "retention_days must be 0-3650 (0 = never)", .rank = 3}),
      pref_row("update_alerts", &P::update_alerts),
      pref_row("webview_width", &P::webview_width,
               {.low = 10, .high = 50, .refusal = "webview_width must be 10-50 (percent)", .rank = 2}),
      pref_row("update_autoswitch", &P::update_autoswitch),
  };
}

inline constexpr auto PREF_ROWS = pref_rows<PrefValue>();
inline constexpr auto PATCH_ROWS = pref_rows<std::optional>();
inline constexpr std::size_t PREF_COUNT = std::tuple_size_v<decltype(PREF_ROWS)>;

/// Calls fn(row) for the row of every preference in AppPrefs, in declaration order.
template <typename Fn>
constexpr void for_each_pref(Fn&& fn) {
  std::apply([&](const auto&... row) { (fn(row), ...); }, PREF_ROWS);
}

/// Calls fn(value_row, change_row) for every preference: its rows in AppPrefs and in
/// PrefsPatch, in declaration order.
template <typename Fn>
constexpr void for_each_pref_pair(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::get<I>(PREF_ROWS), std::get<I>(PATCH_ROWS)), ...);
  }(std::make_index_sequence<PREF_COUNT>{});
}

/// Whether a change may set `value` under `limits`.
template <typename T>
bool pref_allows(const PrefLimits& limits, const T& value) {
  if (limits.refusal.empty()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    return limits.words.empty() || std::ranges::find(limits.words, value) != limits.words.end();
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else {
    return value >= limits.low && value <= limits.high;
  }
}
