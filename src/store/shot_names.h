#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/time_text.h"

/// A file name for a shot described by `description`: a lower-case slug of its letters,
/// digits and "-" ("{slug}.png", at most 60 bytes of slug), or "shot-{UTC time}.png" when
/// nothing is left. `now` stands in for the clock.
std::string shot_file_name(std::string_view description, Timestamp now);
std::string shot_file_name(std::string_view description);

/// `name` with every trailing ".png" removed.
std::string shot_stem(std::string_view name);

/// `name` when nothing exists at `dir`/`name`, else "{stem}-{i}.png" for the first free i in
/// 2..99, else "{stem}-{HHMMSS}.png"; when that is taken too, "{stem}-{HHMMSS}-{i}.png" for
/// the first free i from 2, so an older shot is never overwritten. A name for which
/// `held` answers true counts as taken too (a store still writing it).
std::string unique_shot_name(const std::filesystem::path& dir, const std::string& name,
                             Timestamp now,
                             const std::function<bool(const std::string&)>& held = {});
std::string unique_shot_name(const std::filesystem::path& dir, const std::string& name);
