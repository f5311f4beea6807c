#include "cli/cmd_inject_checks.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "common/utf8.h"
#include "images/base64.h"
#include "images/png_meta.h"
#include "cli/cmd_json.h"
#include "cli/json_reader.h"

namespace {

using nlohmann::json;

const std::string kMissingDesc = "Missing --desc flag. Every screenshot needs a description.";

std::string too_short_text(const std::string& desc) { return "Description too short: \"" + desc + "\""; }

/// A copy of `doc[key]`, or null when `doc` is no object or lacks the key.
json copy_or_null(const json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  const auto it = doc.find(key);
  return it == doc.end() ? json(nullptr) : *it;
}

/// The low 32 bits of a non-negative integer member.
std::optional<std::uint32_t> u32_member(const json& doc, const char* key) {
  const auto v = json_u64(doc, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

/// The child window's file: `localSafePath` when present (even when it is no text), else
/// `localFullPath`.
std::optional<std::string> child_image_path(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("localSafePath");
  if (it == entry.end()) it = entry.find("localFullPath");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json popup_object(const json& entry, std::string_view bytes) {
  json popup = json::object();
  popup["image"] = png_data_url(bytes);
  for (const char* key : {"hwnd", "title", "kind", "shotId", "coordMap"}) popup[key] = copy_or_null(entry, key);
  return popup;
}

/// A hint line padded so that its explanation in parentheses starts at the 40th character.
std::string option_line(std::string_view option, std::string_view why) {
  std::string line = "  ";
  line.append(option);
  if (line.size() < 39) line.append(39 - line.size(), ' ');
  return line.append(why);
}

ConsoleLines blind_refusal(PngSize size) {
  return {
      {LineKind::Error, "Original resolution required — refusing to inject " + std::to_string(size.w) + "x" +
                            std::to_string(size.h) + " blind."},
      {LineKind::Hint, "Resizing before inject is fine and expected — oversized images crash Claude's"},
      {LineKind::Hint, "vision analysis, so most screenshot verbs return a shrunk copy. The original"},
      {LineKind::Hint, "size just has to travel WITH the shot. Provide it, ONE of:"},
      {LineKind::Hint, option_line("--orig-w <W> --orig-h <H>", "(the original dimensions)")},
      {LineKind::Hint, option_line("--orig-file <the original image>",
                                   "(vistrel measures it — keep the original around)")},
      {LineKind::Hint, option_line("--native", "(only if this image was NOT resized)")},
      {LineKind::Hint, "If your screenshot tool doesn't surface the original W×H yet, fix it to report"},
      {LineKind::Hint, "the pre-resize dimensions (and keep the full-res file available for --orig-file)."},
  };
}

}  // namespace

ConsoleLines inject_description_problem(const std::optional<std::string>& desc) {
  if (!desc) {
    return {
        {LineKind::Error, kMissingDesc},
        {LineKind::Hint,
         "The description becomes the filename and helps the user understand what they're looking at."},
        {LineKind::Hint,
         "Example: vistrel inject -c my-project -d \"Homepage after nav redesign\" -s zov_screenshot file.png"},
    };
  }
  if (desc->size() < MIN_DESCRIPTION_BYTES) {
    return {
        {LineKind::Error, too_short_text(*desc)},
        {LineKind::Hint, "Write a specific description of what this screenshot shows and why you took it."},
        {LineKind::Hint, "Example: --desc \"PCB board layout after routing power traces\""},
        {LineKind::Hint, "The description becomes the filename, so make it meaningful."},
    };
  }
  return {};
}

ConsoleLines paste_description_problem(const std::optional<std::string>& desc) {
  if (!desc) {
    return {
        {LineKind::Error, kMissingDesc},
        {LineKind::Hint, "Example: vistrel paste -c my-project -d \"Full page screenshot resized for AI\" file.png"},
    };
  }
  if (desc->size() < MIN_DESCRIPTION_BYTES) {
    return {
        {LineKind::Error, too_short_text(*desc)},
        {LineKind::Hint, "Write a specific description. Example: --desc \"Schematic after adding decoupling caps\""},
    };
  }
  return {};
}

std::string resolved_path_text(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return lossy_utf8(path);
  return lossy_utf8(resolved.get());
}

std::string png_data_url(std::string_view bytes) { return std::string(PNG_DATA_URL_PREFIX) + base64_encode(bytes); }

json shot_meta_object(const json& doc) {
  json meta = json::object();
  for (const char* key : {"shotId", "coordMap", "ownedPopupCount", "width", "height", "origWidth", "origHeight"})
    meta[key] = copy_or_null(doc, key);
  meta["note"] = copy_or_null(doc, "_popups_note");
  return meta;
}

Checked<MetaIngest> ingest_meta(const std::string& path, const FileReader& read) {
  using Out = Checked<MetaIngest>;
  auto text = read(path);
  if (text && !is_valid_utf8(*text)) text = Result<std::string>::failure("stream did not contain valid UTF-8");
  if (!text) return Out::refuse({{LineKind::Error, "Failed to read --meta " + path + ": " + text.error()}});
  auto doc = parse_json_text(*text);
  if (!doc) return Out::refuse({{LineKind::Error, "--meta " + path + " is not valid JSON: " + doc.error()}});

  Out out;
  MetaIngest ingest;
  ingest.meta = shot_meta_object(*doc);
  const json* screenshots = nullptr;
  if (doc->is_object()) {
    const auto it = doc->find("screenshots");
    if (it != doc->end() && it->is_array()) screenshots = &*it;
  }
  if (screenshots) {
    json popups = json::array();
    for (const json& entry : *screenshots) {
      const auto image_path = child_image_path(entry);
      if (!image_path) continue;
      const auto bytes = read(*image_path);
      if (!bytes) {
        out.lines.push_back(
            {LineKind::Warn, "child-window img " + *image_path + " unreadable (" + bytes.error() + ") — skipped"});
        continue;
      }
      popups.push_back(popup_object(entry, *bytes));
    }
    if (!popups.empty()) ingest.popups = std::move(popups);
  }
  ingest.orig_w = u32_member(*doc, "origWidth");
  ingest.orig_h = u32_member(*doc, "origHeight");
  out.value = std::move(ingest);
  return out;
}

Checked<OrigDecision> decide_original_size(const OrigSizeInputs& in, const FileReader& read) {
  using Out = Checked<OrigDecision>;
  OrigDecision decision;
  if (in.orig_file) {
    const auto bytes = read(*in.orig_file);
    if (!bytes)
      return Out::refuse({{LineKind::Error, "Failed to read --orig-file " + *in.orig_file + ": " + bytes.error()}});
    const PngSize size = png_dimensions(*bytes);
    if (size.w == 0)
      return Out::refuse({{LineKind::Error, "--orig-file " + *in.orig_file + " is not a readable PNG."}});
    decision.size = OrigSize{size.w, size.h};
    return Out{std::move(decision), {}};
  }

  const auto w = in.orig_w ? in.orig_w : in.meta_w;
  const auto h = in.orig_h ? in.orig_h : in.meta_h;
  if (w && h) {
    decision.size = OrigSize{*w, *h};
    return Out{std::move(decision), {}};
  }
  if (w || h) {
    return Out::refuse({
        {LineKind::Error, "Give BOTH --orig-w and --orig-h, or use --orig-file, or --native."},
        {LineKind::Hint, "These record the original resolution of a pre-shrunk screenshot."},
    });
  }
  if (in.file == "-") return Out{std::move(decision), {}};

  auto bytes = read(in.file);
  if (!bytes) return Out::refuse({{LineKind::Error, "Failed to read " + in.file + ": " + bytes.error()}});
  const PngSize size = png_dimensions(*bytes);
  if (in.native) {
    if (size.w != 0) decision.size = OrigSize{size.w, size.h};
  } else if (size.w >= 1 && size.w <= BLIND_SIDE_LIMIT && size.h <= BLIND_SIDE_LIMIT) {
    return Out::refuse(blind_refusal(size));
  }
  decision.file_bytes = std::move(bytes).value();
  return Out{std::move(decision), {}};
}
