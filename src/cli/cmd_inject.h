#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "cli/cmd_inject_report.h"

/// Reads FILE ("-": standard input, read to its end) unless the checks already hold its
/// bytes, posts the shot to the broker on `port` and prints what the broker did with it.
/// Returns 0 for a stored shot, 1 for a failure, 101 when standard input cannot be read.
int inject_shot(const ShotRequest& req, const std::string& file, std::uint16_t port,
                std::optional<std::string> file_bytes = std::nullopt);
