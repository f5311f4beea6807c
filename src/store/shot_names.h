#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "common/time_text.h"

/// A file name for a shot described by `description`: a lower-case slug of its letters,
/// digits and "-" ("{slug}.png", at most 60 bytes of slug), or "shot-{UTC time}.png" when
/// nothing is left. `now` stands in for the clock.
std::string shot_file_name(std::string_view description, Timestamp now);
std::string shot_file_name(std::string_view description);

/// `name` with every trailing ".png" removed.
std::string shot_stem(std::string_view name);

/// The name that a client's `filename` asks for, as the shot is stored under it before it
/// is made unique. Beside a shot lie its sidecar "{stem}.json", its child windows
/// "{stem}__popup{n}.png" and its full-size copy "{stem}__full.png", and files being
/// written are named TEMPORARY_FILE_PREFIX and a number; a name of those forms is refused
/// (invalid_argument), as is one that is not a single path component. Every other name is
/// given exactly one ".png" at its end (added when missing, repeats dropped), so no two
/// shots share a file and every shot is found again at start.
Result<std::string> requested_shot_name(std::string_view name);

/// `name` when nothing exists at `dir`/`name`, else "{stem}-{i}.png" for the first free i in
/// 2..99, else "{stem}-{HHMMSS}.png"; when that is taken too, "{stem}-{HHMMSS}-{i}.png" for
/// the first free i from 2, so an older shot is never overwritten. A name for which
/// `held` answers true counts as taken too (a store still writing it).
std::string unique_shot_name(const std::filesystem::path& dir, const std::string& name,
                             Timestamp now,
                             const std::function<bool(const std::string&)>& held = {});
std::string unique_shot_name(const std::filesystem::path& dir, const std::string& name);
