#pragma once
// Builders for the answers that handlers share: plain text, compact JSON (generic
// objects with sorted keys, records in declaration order), empty and redirects.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/http_types.h"

inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";
inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json";

/// `status` with `text` as the body, Content-Type "text/plain; charset=utf-8".
Response text_answer(http::status status, std::string text);

/// `status` with no body and no Content-Type.
Response empty_answer(http::status status);

/// A generic JSON object or value, compact, keys in ascending byte order, status 200.
/// Text that is not UTF-8 is written with U+FFFD in its place.
Response json_answer(const nlohmann::json& value);

/// A record written member by member in declaration order, compact, status 200.
Response json_answer(const nlohmann::ordered_json& record);

/// `status` with a Location header and no body; the caller has checked `location`
/// with is_valid_header_value.
Response redirect_answer(http::status status, std::string_view location);

/// Whether `text` may be sent as a header value: no control character but tab.
bool is_valid_header_value(std::string_view text);

/// Compact JSON text of a generic value (sorted keys); invalid UTF-8 replaced.
std::string json_text(const nlohmann::json& value);
/// Compact JSON text of a record (declaration order); invalid UTF-8 replaced.
std::string json_text(const nlohmann::ordered_json& record);
