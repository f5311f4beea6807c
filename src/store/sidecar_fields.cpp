#include "store/sidecar_fields.h"

#include <simdjson.h>

#include "common/json_checks.h"
#include "common/utf8.h"

namespace {

using nlohmann::json;

std::optional<std::string> string_member(const json& sidecar, const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> value_member(const json& sidecar, const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<std::uint32_t> u32_member(const json& sidecar, const char* key) {
  auto it = sidecar.find(key);
  if (it == sidecar.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The general reader: every form of JSON text nlohmann takes (a leading byte order mark,
// integers beyond 64 bits) and the values of `meta` and `popups`.
json parse_object(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return json::object();
  return value;
}

void take_values(const json& sidecar, SidecarFields& out) {
  out.meta = value_member(sidecar, "meta");
  out.popups = value_member(sidecar, "popups");
}

SidecarFields fields_of(const json& sidecar) {
  SidecarFields out;
  out.timestamp = string_member(sidecar, "timestamp");
  out.description = string_member(sidecar, "description");
  out.source = string_member(sidecar, "source");
  out.thread = string_member(sidecar, "thread");
  out.context = string_member(sidecar, "context");
  out.full = string_member(sidecar, "full");
  out.orig_w = u32_member(sidecar, "orig_w");
  out.orig_h = u32_member(sidecar, "orig_h");
  take_values(sidecar, out);
  return out;
}

std::optional<std::string> dom_string(simdjson::dom::element value) {
  std::string_view s;
  if (value.get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

// Integers read as nlohmann reads them: non-negative ones are unsigned.
std::optional<std::uint32_t> dom_u32(simdjson::dom::element value) {
  std::uint64_t u = 0;
  if (value.is_uint64() && value.get(u) == simdjson::SUCCESS) return static_cast<std::uint32_t>(u);
  std::int64_t i = 0;
  if (value.is_int64() && value.get(i) == simdjson::SUCCESS && i >= 0) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// The fast reader: the whole text checked by simdjson, then each member in text order, so a
// later duplicate replaces an earlier one. `meta` and `popups`, seldom present, are taken by
// the general reader so that they are copied exactly as it holds them. nullopt when simdjson
// refuses the text: the general reader decides then.
std::optional<SidecarFields> fast_fields(simdjson::padded_string_view text) {
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
  SidecarFields out;
  simdjson::dom::object object;
  if (root.get(object) != simdjson::SUCCESS) return out;
  bool values = false;
  for (const simdjson::dom::key_value_pair member : object) {
    const std::string_view key = member.key;
    if (key == "timestamp") out.timestamp = dom_string(member.value);
    else if (key == "description") out.description = dom_string(member.value);
    else if (key == "source") out.source = dom_string(member.value);
    else if (key == "thread") out.thread = dom_string(member.value);
    else if (key == "context") out.context = dom_string(member.value);
    else if (key == "full") out.full = dom_string(member.value);
    else if (key == "orig_w") out.orig_w = dom_u32(member.value);
    else if (key == "orig_h") out.orig_h = dom_u32(member.value);
    else if (key == "meta" || key == "popups") values = true;
  }
  if (values) take_values(parse_object(std::string(text)), out);
  return out;
}

// The members of a flat sidecar as the broker writes it, read without a JSON library: one
// object whose values are UTF-8 strings without escapes or control characters, and integers
// of at most 19 digits without sign, fraction or exponent, with JSON's blanks between.
// nullopt for anything else (escapes, other values, nesting, `meta` or `popups`, a byte order
// mark, bytes that are not UTF-8), which the JSON readers decide; on what it takes, they read
// the same.
class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : text_(text) {}

  std::optional<SidecarFields> read() {
    SidecarFields out;
    skip_blanks();
    if (!take('{')) return std::nullopt;
    skip_blanks();
    if (!take('}')) {
      for (;;) {
        std::string_view key;
        if (!string(key)) return std::nullopt;
        skip_blanks();
        if (!take(':')) return std::nullopt;
        skip_blanks();
        if (!member(key, out)) return std::nullopt;
        skip_blanks();
        if (take('}')) break;
        if (!take(',')) return std::nullopt;
        skip_blanks();
      }
    }
    skip_blanks();
    if (at_ != text_.size()) return std::nullopt;
    return out;
  }

 private:
  // One value, kept in `out` when `key` is one of ours. A string member whose value is a
  // number is absent, and the other way round, as with the JSON readers.
  bool member(std::string_view key, SidecarFields& out) {
    std::string_view text;
    std::uint64_t number = 0;
    bool is_text = false;
    if (at_ < text_.size() && text_[at_] == '"') {
      if (!string(text)) return false;
      is_text = true;
    } else if (!integer(number)) {
      return false;
    }
    auto as_text = [&]() -> std::optional<std::string> {
      if (!is_text) return std::nullopt;
      return std::string(text);
    };
    auto as_u32 = [&]() -> std::optional<std::uint32_t> {
      if (is_text) return std::nullopt;
      return static_cast<std::uint32_t>(number);
    };
    if (key == "timestamp") out.timestamp = as_text();
    else if (key == "description") out.description = as_text();
    else if (key == "source") out.source = as_text();
    else if (key == "thread") out.thread = as_text();
    else if (key == "context") out.context = as_text();
    else if (key == "full") out.full = as_text();
    else if (key == "orig_w") out.orig_w = as_u32();
    else if (key == "orig_h") out.orig_h = as_u32();
    else if (key == "meta" || key == "popups") return false;
    return true;
  }

  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  void skip_blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  // A string's bytes are the only ones outside ASCII that a flat sidecar can hold, so their
  // check is the whole text's.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t begin = at_;
    bool ascii = true;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out = text_.substr(begin, at_++ - begin);
        return ascii || is_valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      ascii = ascii && c < 0x80;
    }
    return false;
  }

  bool integer(std::uint64_t& out) {
    const std::size_t begin = at_;
    out = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      out = out * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - begin;
    if (digits == 0 || digits > 19 || (digits > 1 && text_[begin] == '0')) return false;
    return at_ == text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::size_t sidecar_padding() { return simdjson::SIMDJSON_PADDING; }

SidecarFields read_sidecar_fields(const std::string& text) {
  if (std::optional<SidecarFields> flat = FlatReader(text).read()) return std::move(*flat);
  return read_sidecar_fields_in_full(text);
}

SidecarFields read_sidecar_fields_in_full(const std::string& text) {
  // Nested deeper than any sidecar we write, it is unusable: copying or writing the value
  // recurses once per level.
  if (text.empty() || !is_valid_utf8(text) || !json_nesting_within(text)) return {};
  std::optional<SidecarFields> fast;
  if (text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING) {
    fast = fast_fields(simdjson::padded_string_view(text.data(), text.size(), text.capacity()));
  } else {
    const simdjson::padded_string copy(text);
    fast = fast_fields(copy);
  }
  if (fast) return std::move(*fast);
  return fields_of(parse_object(text));
}
