#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "cli/cmd_lines.h"

/// Reads a file's bytes by path (the disk, or a stand-in in tests).
using FileReader = std::function<Result<std::string>(const std::string& path)>;

/// The shortest description accepted, in UTF-8 bytes.
inline constexpr std::size_t MIN_DESCRIPTION_BYTES = 6;
/// Neither side above this and the broker would keep a PNG as it is, so it may be a shrunk copy.
inline constexpr std::uint32_t BLIND_SIDE_LIMIT = 1500;

/// The refusal lines of `inject` for a missing or too short description; empty when usable.
ConsoleLines inject_description_problem(const std::optional<std::string>& desc);
/// The same for `paste`, whose hints differ.
ConsoleLines paste_description_problem(const std::optional<std::string>& desc);

/// `path` made absolute with every symbolic link resolved, as UTF-8 text (invalid bytes
/// replaced); `path` unchanged when that fails. The `--orig-file` path the shot records.
std::string resolved_path_text(const std::string& path);

/// What a PNG's data URL starts with; the bytes follow in standard base64.
inline constexpr std::string_view PNG_DATA_URL_PREFIX = "data:image/png;base64,";

/// "data:image/png;base64," and the bytes in standard base64; the bytes are not inspected.
std::string png_data_url(std::string_view bytes);

/// The shot metadata object taken from a screenshot response: its seven known keys and `note`
/// (from `_popups_note`), each a copy or null. Any other value gives eight nulls.
nlohmann::json shot_meta_object(const nlohmann::json& doc);

/// What `--meta` contributes to a shot.
struct MetaIngest {
  nlohmann::json meta;
  /// The child windows that could be read; absent when none could.
  std::optional<nlohmann::json> popups;
  /// The document's `origWidth` and `origHeight` when each is an unsigned integer.
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
};

/// Reads the `--meta` document at `path` and the child-window images it names. Refuses an
/// unreadable or non-JSON document; an unreadable child window is only warned about.
Checked<MetaIngest> ingest_meta(const std::string& path, const FileReader& read);

/// A width and height that travel with the shot.
struct OrigSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const OrigSize&) const = default;
};

/// The inputs of the original-size rules.
struct OrigSizeInputs {
  std::string file;
  std::optional<std::string> orig_file;
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
  bool native = false;
  /// Stand-ins from the `--meta` document for a missing `orig_w` / `orig_h`.
  std::optional<std::uint32_t> meta_w;
  std::optional<std::uint32_t> meta_h;
};

/// What the original-size rules decided.
struct OrigDecision {
  std::optional<OrigSize> size;
  /// FILE's bytes when the rules had to read them, so the send need not read again.
  std::optional<std::string> file_bytes;
};

/// The original-resolution rules: `--orig-file` first, then the width and height (an option
/// beats the document), then FILE itself, refusing a small PNG whose original size nobody
/// declared. Standard input ("-") is never inspected.
Checked<OrigDecision> decide_original_size(const OrigSizeInputs& in, const FileReader& read);
