#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cmd_lines.h"

/// How long ago a channel's last shot came: "—" for none (`last` 0), "just now", "{m}m ago",
/// "{h}h ago" or "{d}d ago".
std::string activity_text(std::int64_t last, std::int64_t age);

/// `text` padded with blanks to `width` characters (not bytes), on the left or the right;
/// a longer text is kept whole.
std::string pad_left(const std::string& text, std::size_t width);
std::string pad_right(const std::string& text, std::size_t width);

/// The `channels` table for an /api/channels answer at `now` (seconds since the epoch):
/// header, rows (at most `limit`, stopping at the first row older than `since_min` minutes),
/// footer and, when nobody watches any counted channel, the hint.
ConsoleLines channels_table(const nlohmann::json& rows, std::int64_t now, std::optional<std::uint64_t> since_min,
                            std::size_t limit);
