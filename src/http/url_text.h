#pragma once
#include <string>
#include <string_view>

/// `text` with every "%XY" escape (two hex digits) replaced by its byte; a malformed
/// escape stays as written. The bytes are not checked for UTF-8.
std::string percent_decode(std::string_view text);

/// A key or value of form data: "+" read as a blank, escapes decoded as by
/// percent_decode, bytes that do not form UTF-8 replaced by U+FFFD.
std::string form_decode(std::string_view text);

/// A request target split into its path and its query (without "?", empty when none).
/// An absolute target ("http://host/p?q") gives its path ("/p").
struct TargetParts {
  std::string_view path;
  std::string_view query;
};
TargetParts split_target(std::string_view target);
