#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

/// Header facts of a stored PNG, the `png_meta` member of an entry.
struct PngMeta {
  std::uint8_t bit_depth = 0;
  std::string color_type;
  std::uint8_t channels = 0;
  std::uint64_t raw_bytes = 0;
  std::uint64_t file_bytes = 0;
  double compression_ratio = 0;
  std::uint8_t compression_pct = 0;
};

/// Pixel size from the first PNG header; (0, 0) when the data is no PNG.
struct PngSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};
PngSize png_dimensions(std::string_view data);

/// Facts from the fixed offsets of the first header; nothing when the data is no PNG.
std::optional<PngMeta> read_png_meta(std::string_view data);
/// The same from the file's first bytes (26 suffice) and the size of the whole file.
std::optional<PngMeta> read_png_meta(std::string_view head, std::uint64_t file_bytes);

/// The record with its members in declaration order (J = nlohmann::ordered_json),
/// or sorted by key (J = nlohmann::json).
template <typename J>
J png_meta_json(const PngMeta& m) {
  J j;
  j["bit_depth"] = m.bit_depth;
  j["color_type"] = m.color_type;
  j["channels"] = m.channels;
  j["raw_bytes"] = m.raw_bytes;
  j["file_bytes"] = m.file_bytes;
  j["compression_ratio"] = m.compression_ratio;
  j["compression_pct"] = m.compression_pct;
  return j;
}
