#pragma once
#include <filesystem>
#include <string>

#include "common/dir_handle.h"
#include "common/env_names.h"
#include "store/app_state.h"

/// The directory of `channel` in the data directory, opened without following a link: a
/// channel directory that is a symbolic link (or no directory) is refused, so that nothing
/// written, listed or removed through the handle lies outside the data directory. Created
/// first when `create`.
Result<DirHandle> open_channel_dir(const std::filesystem::path& data_dir, const std::string& channel,
                                   bool create);

/// Removes a shot's files from its channel directory `dir`: the PNG named `filename`, its
/// ".json" sidecar, the "__full.png" copy and every child-window file named by a string
/// `filename` in `popups` (an array). Names that are not one safe path component are
/// skipped. Errors are ignored.
void delete_entry_files(const DirHandle& dir, const Entry& entry);

/// `path` with its extension replaced by "json" (the sidecar beside a shot).
std::filesystem::path sidecar_path(const std::filesystem::path& png_path);
