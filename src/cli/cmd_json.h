#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Lenient readers of broker answers and documents: a missing member, a value that is not an
// object, or a member of another type all read as nothing.

/// A non-negative integer member.
std::optional<std::uint64_t> json_u64(const nlohmann::json& obj, const char* key);
/// An integer member that fits a signed 64-bit value.
std::optional<std::int64_t> json_i64(const nlohmann::json& obj, const char* key);
/// A string member.
std::optional<std::string> json_text(const nlohmann::json& obj, const char* key);
/// Compact JSON text; invalid UTF-8 in strings is replaced rather than refused.
std::string json_compact(const nlohmann::json& value);
