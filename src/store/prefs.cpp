#include "store/prefs.h"

#include <bitset>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <type_traits>

#include "common/atomic_write.h"
#include "common/env_names.h"
#include "common/utf8.h"
#include "common/whole_file.h"

namespace {

using json = nlohmann::json;

constexpr int kUnknown = -1;

/// Sets `field` to the value the parser met, when the value is of the field's type (a
/// number also has to fit it).
template <typename M, typename V>
bool take_value(M& field, const V& value) {
  if constexpr (std::is_same_v<M, V>) {
    field = value;
    return true;
  } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool> &&
                       std::is_same_v<V, std::uint64_t>) {
    if (value > std::numeric_limits<M>::max()) return false;
    field = static_cast<M>(value);
    return true;
  } else {
    return false;
  }
}

// Reads the preferences while the parser walks the text, so that duplicate keys, number
// forms and nulls are seen as written (a DOM would keep the last duplicate and turn 200.0
// into a float silently). Returning false stops the parse.
class PrefsReader : public nlohmann::json_sax<json> {
 public:
  AppPrefs prefs;

  bool null() override { return slot() == Slot::skip; }
  bool boolean(bool v) override { return take(v); }
  // Negative integers and numbers with a fraction or an exponent fit no field.
  bool number_integer(number_integer_t) override { return slot() == Slot::skip; }
  bool number_float(number_float_t, const string_t&) override { return slot() == Slot::skip; }
  bool number_unsigned(number_unsigned_t v) override { return take(std::uint64_t{v}); }
  bool string(string_t& v) override { return take(v); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    field_ = kUnknown;
    int index = 0;
    for_each_pref([&](const auto& row) {
      if (row.key == k) field_ = index;
      ++index;
    });
    if (field_ == kUnknown) return true;
    if (seen_[field_]) return false;  // a known member given twice
    seen_[field_] = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Slot { field, skip, refuse };

  template <typename V>
  bool take(const V& value) {
    Slot s = slot();
    if (s != Slot::field) return s == Slot::skip;
    bool taken = false;
    int index = 0;
    for_each_pref([&](const auto& row) {
      if (index++ == field_) taken = take_value(prefs.*row.member, value);
    });
    return taken;
  }

  // Where the next value lands: a field (field_ names it), inside a skipped value, or
  // nowhere allowed (a scalar document, an array element past the last field).
  Slot slot() {
    if (depth_ == 0) return Slot::refuse;
    if (depth_ > 1) return Slot::skip;
    if (top_is_array_) {
      if (index_ >= PREF_COUNT) return Slot::refuse;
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
  std::bitset<PREF_COUNT> seen_;
};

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

std::string prefs_file_text(const AppPrefs& prefs) {
  std::string out = "{";
  const char* separator = "\n";
  for_each_pref([&](const auto& row) {
    out += separator;
    out += "  \"";
    out += row.key;
    out += "\": ";
    out += json(prefs.*row.member).dump(-1, ' ', false, json::error_handler_t::replace);
    separator = ",\n";
  });
  out += "\n}";
  return out;
}

Result<AppPrefs> apply_prefs_patch(AppPrefs prefs, const PrefsPatch& patch) {
  std::optional<PrefLimits> refused;
  for_each_pref_pair([&](const auto& value_row, const auto& change_row) {
    const auto& change = patch.*change_row.member;
    if (!change) return;
    const PrefLimits& limits = change_row.limits;
    if (!pref_allows(limits, *change)) {
      if (!refused || limits.rank < refused->rank) refused = limits;
      return;
    }
    prefs.*value_row.member = *change;
  });
  if (refused) return Result<AppPrefs>::failure(std::string(refused->refusal));
  return prefs;
}

Status save_prefs(const std::filesystem::path& data_dir, const AppPrefs& prefs) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  return write_file_atomically(data_dir / PREFS_FILE_NAME, prefs_file_text(prefs));
}

std::filesystem::path read_hook_off_marker_path() {
  const char* home = std::getenv(HOME_ENV);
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
