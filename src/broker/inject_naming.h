#pragma once
// Choosing a shot's file name so that concurrent stores into one channel never pick
// the same one.

#include <filesystem>
#include <string>

/// The name to store a shot requested as `name` under in `channel_dir`: the first free
/// name of unique_shot_name ("{stem}.png", "{stem}-2.png", ...), claimed by creating the
/// file exclusively (the channel directory is created first). When a concurrent store
/// claimed it first, the next free name is taken. When the file cannot be created for
/// another reason, the name is returned unclaimed and the store's own write decides.
std::string reserve_shot_name(const std::filesystem::path& channel_dir, const std::string& name);
