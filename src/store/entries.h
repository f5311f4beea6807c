#pragma once
#include <filesystem>

#include "common/env_names.h"
#include "store/app_state.h"

/// Removes a shot's files: the PNG at `path`, its ".json" sidecar, and beside them the
/// "__full.png" copy and every child-window file named by a string `filename` in `popups`
/// (an array). Names that are not one safe path component are skipped. Errors are ignored.
void delete_entry_files(const Entry& entry);

/// `path` with its extension replaced by "json" (the sidecar beside a shot).
std::filesystem::path sidecar_path(const std::filesystem::path& png_path);
