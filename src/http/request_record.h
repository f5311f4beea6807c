#pragma once
// Reads JSON request bodies into plain records. Each record is described once by a
// RecordSpec (its name and its fields in declaration order); the reader applies the
// rules common to all of them:
//  - a JSON object: members in any order, unknown members skipped, a member given
//    twice refused ("duplicate field `x`"), a required member absent refused
//    ("missing field `x`"), `null` for an optional member meaning absent;
//  - a JSON array: the fields by position, exactly as many elements as fields;
//  - a member of the wrong type refused ("x: invalid type: integer `5`, expected a string");
//  - anything else refused naming the record ("invalid type: string \"a\", expected struct X");
//  - arrays and objects nested deeper than MAX_JSON_DEPTH refused as a syntax error.
// Bodies may be many megabytes (data URLs); the parser reads them in place.
//
// Adding a record:
//   template <> struct RecordSpec<LogRequest> {
//     static constexpr std::string_view name = "LogRequest";
//     static constexpr std::array fields{record_field<&LogRequest::line>("line")};
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_checks.h"
#include "common/status.h"
#include "http/body_bytes.h"

// A body that cannot be read into a record fails with invalid_argument when it is not
// well-formed JSON (answered 400) and unprocessable when it is JSON of the wrong shape (422).

/// One JSON value inside the body being read; only the readers below look into it.
class JsonValue;

/// Whether the value is a JSON null (an optional member then stays absent).
bool json_value_is_null(JsonValue& value);

Status read_json_value(JsonValue& value, std::string& out);
Status read_json_value(JsonValue& value, bool& out);
Status read_json_value(JsonValue& value, std::uint8_t& out);
Status read_json_value(JsonValue& value, std::uint16_t& out);
Status read_json_value(JsonValue& value, std::uint32_t& out);
Status read_json_value(JsonValue& value, std::uint64_t& out);
/// Any JSON value, kept as it is.
Status read_json_value(JsonValue& value, nlohmann::json& out);
/// A JSON array of any values.
Status read_json_value(JsonValue& value, std::vector<nlohmann::json>& out);

template <typename T>
Status read_json_value(JsonValue& value, std::optional<T>& out) {
  if (json_value_is_null(value)) {
    out.reset();
    return Status::OK();
  }
  T inner{};
  if (Status error = read_json_value(value, inner); !error.ok()) return error;
  out = std::move(inner);
  return Status::OK();
}

/// One member of a record: its JSON name, whether it must be present, its reader.
struct RecordField {
  std::string_view name;
  bool required;
  Status (*read)(JsonValue& value, void* record);
};

namespace record_detail {
template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};
template <typename M> struct member_of;
template <typename R, typename T> struct member_of<T R::*> {
  using record = R;
  using type = T;
};
}  // namespace record_detail

/// The field for the data member `Member`; a std::optional member is not required.
template <auto Member>
constexpr RecordField record_field(std::string_view name) {
  using Traits = record_detail::member_of<decltype(Member)>;
  using R = typename Traits::record;
  return RecordField{name, !record_detail::is_optional<typename Traits::type>::value,
                     [](JsonValue& value, void* record) {
                       return read_json_value(value, static_cast<R*>(record)->*Member);
                     }};
}

/// Specialised once per record: `name` and `fields` (an array of record_field).
template <typename R> struct RecordSpec;

/// The untyped reader behind read_json_record. `body` is read in place when the room after
/// it that may be read holds the padding (see json_body_capacity), else copied once.
Status read_record_fields(PaddedText body, std::string_view record_name,
                          const RecordField* fields, std::size_t count, void* record);

/// The capacity a body buffer of `length` bytes needs to be parsed without a copy.
std::size_t json_body_capacity(std::size_t length);

/// Reads `body` into the record R described by RecordSpec<R>.
template <typename R>
Result<R> read_json_record(PaddedText body) {
  R record{};
  const auto& fields = RecordSpec<R>::fields;
  Status read = read_record_fields(body, RecordSpec<R>::name, fields.data(), fields.size(), &record);
  if (!read.ok()) return read;
  return record;
}

/// The same for text held in a string: read in place when its spare capacity allows.
template <typename R>
Result<R> read_json_record(const std::string& body) {
  return read_json_record<R>(PaddedText{body, body.capacity()});
}
