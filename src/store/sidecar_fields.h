#pragma once
// What start-up recovery takes from a shot's sidecar: the members it knows, each only when it
// holds a value of the right kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

/// The known members of one sidecar. A sidecar that is missing, not UTF-8, not JSON, nested
/// too deep or not an object gives none of them; other keys are ignored; of a key given
/// twice the later value counts.
struct SidecarFields {
  std::optional<std::string> timestamp;
  std::optional<std::string> description;
  std::optional<std::string> source;
  std::optional<std::string> thread;
  std::optional<std::string> context;
  std::optional<std::string> full;
  /// A non-negative integer, kept as its low 32 bits.
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
  /// Any value but null, copied whole.
  std::optional<nlohmann::json> meta;
  std::optional<nlohmann::json> popups;

  bool operator==(const SidecarFields&) const = default;
};

/// Reads the sidecar text `text`. Fastest for the sidecar as the broker writes it (a flat
/// object of plain strings and non-negative integers), which needs no JSON library; for any
/// other, `text.capacity() - text.size()` bytes past its end may be read, never written,
/// when they are at least simdjson's padding; otherwise the text is copied first.
SidecarFields read_sidecar_fields(const std::string& text);

/// The same without the shortcut for flat sidecars: what read_sidecar_fields always agrees
/// with (the tests and a fuzz target hold the two side by side).
SidecarFields read_sidecar_fields_in_full(const std::string& text);

/// Bytes to reserve past a sidecar's text so that read_sidecar_fields never copies it.
std::size_t sidecar_padding();
