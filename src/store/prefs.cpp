#include "store/prefs.h"

#include <array>
#include <bitset>
#include <cstdlib>
#include <system_error>

#include "common/atomic_write.h"
#include "common/utf8.h"
#include "common/whole_file.h"

namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 7> kFields = {
    "default_canvas", "read_hook", "max_shots",        "retention_days",
    "update_alerts",  "webview_width", "update_autoswitch"};
constexpr int kUnknown = -1;

// Reads the preferences while the parser walks the text, so that duplicate keys, number
// forms and nulls are seen as written (a DOM would keep the last duplicate and turn 200.0
// into a float silently). Returning false stops the parse.
class PrefsReader : public nlohmann::json_sax<json> {
 public:
  AppPrefs prefs;

  bool null() override { return slot() == Slot::skip; }
  bool boolean(bool v) override {
    Slot s = slot();
    if (s != Slot::field) return s == Slot::skip;
    switch (field_) {
      case 1: prefs.read_hook = v; return true;
      case 4: prefs.update_alerts = v; return true;
      case 6: prefs.update_autoswitch = v; return true;
      default: return false;
    }
  }
  // Negative integers and numbers with a fraction or an exponent fit no field.
  bool number_integer(number_integer_t) override { return slot() == Slot::skip; }
  bool number_float(number_float_t, const string_t&) override { return slot() == Slot::skip; }
  bool number_unsigned(number_unsigned_t v) override {
    Slot s = slot();
    if (s != Slot::field) return s == Slot::skip;
    switch (field_) {
      case 2: prefs.max_shots = v; return true;
      case 3: prefs.retention_days = v; return true;
      case 5:
        if (v > 255) return false;
        prefs.webview_width = static_cast<std::uint8_t>(v);
        return true;
      default: return false;
    }
  }
  bool string(string_t& v) override {
    Slot s = slot();
    if (s != Slot::field) return s == Slot::skip;
    if (field_ != 0) return false;
    prefs.default_canvas = v;
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    field_ = kUnknown;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i] != k) continue;
      if (seen_[i]) return false;  // a known member given twice
      seen_[i] = true;
      field_ = static_cast<int>(i);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Slot { field, skip, refuse };

  // Where the next value lands: a field (field_ names it), inside a skipped value, or
  // nowhere allowed (a scalar document, an eighth array element).
  Slot slot() {
    if (depth_ == 0) return Slot::refuse;
    if (depth_ > 1) return Slot::skip;
    if (top_is_array_) {
      if (index_ >= kFields.size()) return Slot::refuse;
      field_ = static_cast<int>(index_++);
      return Slot::field;
    }
    return field_ == kUnknown ? Slot::skip : Slot::field;
  }

  bool open(bool array) {
    if (depth_ == 0) {
      top_is_array_ = array;
    } else if (slot() != Slot::skip) {
      return false;  // no field takes an object or an array
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool top_is_array_ = false;
  int field_ = kUnknown;
  std::size_t index_ = 0;
  std::bitset<7> seen_;
};

std::string json_text(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::optional<AppPrefs> parse_prefs(std::string_view text) {
  // The parser would skip a byte-order mark; the file must not start with one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  PrefsReader reader;
  try {
    if (!json::sax_parse(text, &reader, json::input_format_t::json, true, false)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.prefs;
}

AppPrefs load_prefs(const std::filesystem::path& data_dir) {
  auto text = read_whole_file(data_dir / PREFS_FILE_NAME);
  if (!text) return AppPrefs{};
  return parse_prefs(*text).value_or(AppPrefs{});
}

std::string prefs_file_text(const AppPrefs& p) {
  std::string out = "{\n";
  out += "  \"default_canvas\": " + json_text(p.default_canvas) + ",\n";
  out += std::string("  \"read_hook\": ") + bool_text(p.read_hook) + ",\n";
  out += "  \"max_shots\": " + std::to_string(p.max_shots) + ",\n";
  out += "  \"retention_days\": " + std::to_string(p.retention_days) + ",\n";
  out += std::string("  \"update_alerts\": ") + bool_text(p.update_alerts) + ",\n";
  out += "  \"webview_width\": " + std::to_string(unsigned(p.webview_width)) + ",\n";
  out += std::string("  \"update_autoswitch\": ") + bool_text(p.update_autoswitch) + "\n";
  out += "}";
  return out;
}

Status save_prefs(const std::filesystem::path& data_dir, const AppPrefs& prefs) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  return write_file_atomically(data_dir / PREFS_FILE_NAME, prefs_file_text(prefs));
}

std::filesystem::path read_hook_off_marker_path() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base =
      home != nullptr && is_valid_utf8(home) ? std::filesystem::path(home) : "/home/kevo";
  return base / ".claude/hooks/.vistrel-read-hook-off";
}

void sync_read_hook_marker(bool read_hook, bool create_dir) {
  std::filesystem::path marker = read_hook_off_marker_path();
  std::error_code ec;
  if (read_hook) {
    std::filesystem::remove(marker, ec);
    return;
  }
  if (create_dir && marker.has_parent_path()) {
    std::filesystem::create_directories(marker.parent_path(), ec);
  }
  (void)write_whole_file(marker, READ_HOOK_MARKER_CONTENT);
}
