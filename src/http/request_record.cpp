#include "http/request_record.h"

#include <limits>

#include <simdjson.h>

#include "common/huge_pages.h"
#include "http/request_body.h"

namespace od = simdjson::ondemand;

class JsonValue {
 public:
  JsonValue(od::value& v, int nesting) : value(v), depth(nesting) {}
  od::value& value;
  /// How many arrays and objects hold the value: 1 for a member of the root object.
  int depth;
};

namespace {

// Input that is not well-formed JSON: answered 400.
Status syntax_error(std::string message) { return Status::InvalidArgument(std::move(message)); }

Status syntax_error(simdjson::error_code code) { return syntax_error(simdjson::error_message(code)); }

// Containers nest at most MAX_JSON_DEPTH deep: the walk below recurses once per level.
Status depth_error() { return syntax_error("recursion limit exceeded"); }

// Well-formed JSON of the wrong shape: answered 422.
Status data_error(std::string message) { return Status::Unprocessable(std::move(message)); }

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A number simdjson declines (an integer beyond 64 bits) read by nlohmann, as a float. The
// token is checked first: nlohmann stops at a NUL byte and would take what precedes it
// for the whole token.
std::optional<nlohmann::json> wide_number(std::string_view token) {
  if (!is_json_number(token)) return std::nullopt;
  auto parsed = nlohmann::json::parse(token, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_number()) return std::nullopt;
  return parsed;
}

std::string_view token_of(od::value& v) { return trim_right(v.raw_json_token()); }
std::string_view token_of(od::document& d) {
  std::string_view token;
  if (d.raw_json_token().get(token)) return {};
  return trim_right(token);
}

// Walks a value held by `depth` containers to its end, checking that it is well-formed
// JSON; with `out`, also builds it. Works on a document (the root, depth 0) as on a value
// inside it.
template <typename V>
Status walk_value(V& v, nlohmann::json* out, int depth) {
  od::json_type type;
  if (auto code = v.type().get(type)) return syntax_error(code);
  if ((type == od::json_type::object || type == od::json_type::array) && depth >= MAX_JSON_DEPTH) {
    return depth_error();
  }
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto code = v.get_object().get(object)) return syntax_error(code);
      if (out) *out = nlohmann::json::object();
      for (auto member : object) {
        od::field field;
        if (auto code = std::move(member).get(field)) return syntax_error(code);
        std::string_view key;
        if (auto code = field.unescaped_key().get(key)) return syntax_error(code);
        nlohmann::json* slot = out ? &(*out)[std::string(key)] : nullptr;
        if (Status error = walk_value(field.value(), slot, depth + 1); !error.ok()) return error;
      }
      return Status::OK();
    }
    case od::json_type::array: {
      od::array array;
      if (auto code = v.get_array().get(array)) return syntax_error(code);
      if (out) *out = nlohmann::json::array();
      for (auto element : array) {
        od::value item;
        if (auto code = element.get(item)) return syntax_error(code);
        nlohmann::json built;
        if (Status error = walk_value(item, out ? &built : nullptr, depth + 1); !error.ok()) return error;
        if (out) out->push_back(std::move(built));
      }
      return Status::OK();
    }
    case od::json_type::string: {
      std::string_view text;
      if (auto code = v.get_string().get(text)) return syntax_error(code);
      if (out) *out = std::string(text);
      return Status::OK();
    }
    case od::json_type::number: {
      std::string_view token = token_of(v);
      od::number number;
      if (auto code = v.get_number().get(number)) {
        // An integer beyond 64 bits is still JSON; it is kept as a floating-point number.
        std::optional<nlohmann::json> parsed = wide_number(token);
        if (!parsed) return syntax_error(code);
        if (out) *out = std::move(*parsed);
        return Status::OK();
      }
      if (out) {
        switch (number.get_number_type()) {
          case od::number_type::unsigned_integer: *out = number.get_uint64(); break;
          case od::number_type::signed_integer: *out = number.get_int64(); break;
          default: *out = number.get_double(); break;
        }
      }
      return Status::OK();
    }
    case od::json_type::boolean: {
      bool flag;
      if (auto code = v.get_bool().get(flag)) return syntax_error(code);
      if (out) *out = flag;
      return Status::OK();
    }
    case od::json_type::null: {
      bool is_null = false;
      if (auto code = v.is_null().get(is_null)) return syntax_error(code);
      if (!is_null) return syntax_error(simdjson::N_ATOM_ERROR);
      if (out) *out = nullptr;
      return Status::OK();
    }
  }
  return syntax_error(simdjson::TAPE_ERROR);
}

// How a value that has the wrong type is named in the refusal ("integer `5`"); a
// value that is not well-formed gives the syntax error instead.
template <typename V>
Result<std::string> describe_unexpected(V& v, int depth) {
  od::json_type type;
  if (auto code = v.type().get(type)) return syntax_error(code);
  nlohmann::json value;
  if (Status error = walk_value(v, &value, depth); !error.ok()) return error;
  switch (type) {
    case od::json_type::object: return std::string("map");
    case od::json_type::array: return std::string("sequence");
    case od::json_type::string: return "string " + quote_text(value.get_ref<const std::string&>());
    case od::json_type::boolean: return std::string(value.get<bool>() ? "boolean `true`" : "boolean `false`");
    case od::json_type::null: return std::string("null");
    case od::json_type::number:
      if (value.is_number_integer()) return "integer `" + value.dump() + "`";
      return "floating point `" + value.dump() + "`";
  }
  return std::string("value");
}

template <typename V>
Status wrong_type(V& v, int depth, std::string_view expected) {
  auto described = describe_unexpected(v, depth);
  if (!described) return described.status();
  return data_error("invalid type: " + *described + ", expected " +
                    std::string(expected));
}

bool has_type(od::value& v, od::json_type wanted) {
  od::json_type type;
  return !v.type().get(type) && type == wanted;
}

Status read_unsigned(JsonValue& value, std::uint64_t max, std::string_view expected,
                         std::uint64_t& out) {
  od::value& v = value.value;
  if (!has_type(v, od::json_type::number)) return wrong_type(v, value.depth, expected);
  std::string_view token = token_of(v);
  od::number number;
  if (auto code = v.get_number().get(number)) {
    if (!wide_number(token)) return syntax_error(code);
    return data_error("invalid value: integer `" + std::string(token) + "`, expected " +
                      std::string(expected));
  }
  switch (number.get_number_type()) {
    case od::number_type::unsigned_integer:
      if (number.get_uint64() <= max) {
        out = number.get_uint64();
        return Status::OK();
      }
      [[fallthrough]];
    case od::number_type::signed_integer:
      if (number.get_number_type() == od::number_type::signed_integer &&
          number.get_int64() >= 0 && static_cast<std::uint64_t>(number.get_int64()) <= max) {
        out = static_cast<std::uint64_t>(number.get_int64());
        return Status::OK();
      }
      return data_error("invalid value: integer `" + std::string(token) + "`, expected " +
                        std::string(expected));
    default:
      return data_error("invalid type: floating point `" + std::string(token) + "`, expected " +
                        std::string(expected));
  }
}

template <typename T>
Status read_unsigned_as(JsonValue& value, std::string_view expected, T& out) {
  std::uint64_t wide = 0;
  if (Status error = read_unsigned(value, std::numeric_limits<T>::max(), expected, wide); !error.ok()) return error;
  out = static_cast<T>(wide);
  return Status::OK();
}

std::string element_word(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

Status with_path(const Status& error, std::string_view path) {
  if (error.code() != StatusCode::unprocessable) return error;
  return data_error(std::string(path) + ": " + error.message());
}

Status read_object(od::object& object, const RecordField* fields, std::size_t count,
                       void* record) {
  std::vector<bool> seen(count, false);
  for (auto member : object) {
    od::field field;
    if (auto code = std::move(member).get(field)) return syntax_error(code);
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return syntax_error(code);
    std::size_t index = 0;
    while (index < count && fields[index].name != key) ++index;
    if (index == count) {
      if (Status error = walk_value(field.value(), nullptr, 1); !error.ok()) return error;
      continue;
    }
    if (seen[index]) return data_error("duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    JsonValue value(field.value(), 1);
    if (Status error = fields[index].read(value, record); !error.ok()) return with_path(error, key);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (fields[i].required && !seen[i]) {
      return data_error("missing field `" + std::string(fields[i].name) + "`");
    }
  }
  return Status::OK();
}

Status read_array(od::array& array, std::string_view record_name, const RecordField* fields,
                      std::size_t count, void* record) {
  std::size_t index = 0;
  for (auto element : array) {
    od::value item;
    if (auto code = element.get(item)) return syntax_error(code);
    if (index == count) return syntax_error("trailing characters");
    JsonValue value(item, 1);
    if (Status error = fields[index].read(value, record); !error.ok()) {
      return with_path(error, "[" + std::to_string(index) + "]");
    }
    ++index;
  }
  if (index < count) {
    return data_error("invalid length " + std::to_string(index) + ", expected struct " +
                      std::string(record_name) + " with " + element_word(count));
  }
  return Status::OK();
}

// Only blanks may follow the root object or array (read again from the start).
Status check_nothing_after(od::document& doc, bool is_object, std::string_view input) {
  doc.rewind();
  std::string_view raw;
  if (is_object) {
    od::object root;
    if (auto code = doc.get_object().get(root)) return syntax_error(code);
    if (auto code = root.raw_json().get(raw)) return syntax_error(code);
  } else {
    od::array root;
    if (auto code = doc.get_array().get(root)) return syntax_error(code);
    if (auto code = root.raw_json().get(raw)) return syntax_error(code);
  }
  std::size_t end = static_cast<std::size_t>(raw.data() - input.data()) + raw.size();
  for (std::size_t i = end; i < input.size(); ++i) {
    char c = input[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return syntax_error("trailing characters");
    }
  }
  return Status::OK();
}

}  // namespace

bool json_value_is_null(JsonValue& value) {
  bool is_null = false;
  if (!has_type(value.value, od::json_type::null)) return false;
  return !value.value.is_null().get(is_null) && is_null;
}

Status read_json_value(JsonValue& value, std::string& out) {
  if (!has_type(value.value, od::json_type::string)) {
    return wrong_type(value.value, value.depth, "a string");
  }
  std::string_view text = token_of(value.value);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
      text.find('\\') == std::string_view::npos) {
    // Nothing to unescape (an image's base64 text, megabytes long): taken as it lies in the body.
    text = text.substr(1, text.size() - 2);
  } else if (auto code = value.value.get_string().get(text)) {
    return syntax_error(code);
  }
  out.clear();
  reserve_huge(out, text.size());
  out.append(text);
  return Status::OK();
}

Status read_json_value(JsonValue& value, bool& out) {
  if (!has_type(value.value, od::json_type::boolean)) {
    return wrong_type(value.value, value.depth, "a boolean");
  }
  if (auto code = value.value.get_bool().get(out)) return syntax_error(code);
  return Status::OK();
}

Status read_json_value(JsonValue& value, std::uint8_t& out) {
  return read_unsigned_as(value, "u8", out);
}
Status read_json_value(JsonValue& value, std::uint16_t& out) {
  return read_unsigned_as(value, "u16", out);
}
Status read_json_value(JsonValue& value, std::uint32_t& out) {
  return read_unsigned_as(value, "u32", out);
}
Status read_json_value(JsonValue& value, std::uint64_t& out) {
  return read_unsigned_as(value, "u64", out);
}

Status read_json_value(JsonValue& value, nlohmann::json& out) {
  return walk_value(value.value, &out, value.depth);
}

Status read_json_value(JsonValue& value, std::vector<nlohmann::json>& out) {
  if (!has_type(value.value, od::json_type::array)) {
    return wrong_type(value.value, value.depth, "a sequence");
  }
  nlohmann::json array;
  if (Status error = walk_value(value.value, &array, value.depth); !error.ok()) return error;
  out.assign(std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
  return Status::OK();
}

static_assert(BODY_PADDING_BYTES >= simdjson::SIMDJSON_PADDING,
              "request bodies keep the room the JSON reader needs to read them in place");

std::size_t json_body_capacity(std::size_t length) { return length + simdjson::SIMDJSON_PADDING; }

Status read_record_fields(PaddedText body, std::string_view record_name,
                          const RecordField* fields, std::size_t count, void* record) {
  std::optional<simdjson::padded_string> copy;
  simdjson::padded_string_view input(body.text.data(), body.text.size(), body.readable);
  if (body.readable < json_body_capacity(body.text.size())) {
    copy.emplace(body.text.data(), body.text.size());
    input = simdjson::padded_string_view(*copy);
  }
  od::parser parser;
  od::document doc;
  if (auto code = parser.iterate(input).get(doc)) return syntax_error(code);
  std::string_view text(input.data(), input.length());

  od::json_type type;
  if (auto code = doc.type().get(type)) return syntax_error(code);
  if (type == od::json_type::object) {
    od::object object;
    if (auto code = doc.get_object().get(object)) return syntax_error(code);
    if (Status error = read_object(object, fields, count, record); !error.ok()) return error;
    return check_nothing_after(doc, true, text);
  }
  if (type == od::json_type::array) {
    od::array array;
    if (auto code = doc.get_array().get(array)) return syntax_error(code);
    if (Status error = read_array(array, record_name, fields, count, record); !error.ok()) return error;
    return check_nothing_after(doc, false, text);
  }
  auto described = describe_unexpected(doc, 0);
  if (!described) return described.status();
  return data_error("invalid type: " + *described + ", expected struct " +
                    std::string(record_name));
}
