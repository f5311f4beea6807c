#pragma once
// Reads URL query strings into plain records of optional text fields, as form data:
// pairs split on "&", key and value on the first "=", "+" read as a blank, escapes
// decoded leniently, bytes that are not UTF-8 replaced. Unknown keys are ignored; a
// present key counts as present even when its value is empty; a key given twice
// refuses the query ("duplicate field `channel`").
//
// Adding a record:
//   template <> struct QuerySpec<ChannelQuery> {
//     static constexpr std::array fields{query_field<&ChannelQuery::channel>("channel")};
//   };

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

/// One field of a query record: its key and where its value goes.
struct QueryField {
  std::string_view name;
  void (*set)(void* record, std::string value);
};

namespace query_detail {
template <typename M> struct member_of;
template <typename R> struct member_of<std::optional<std::string> R::*> {
  using record = R;
};
}  // namespace query_detail

/// The field for the member `Member` (a std::optional<std::string>).
template <auto Member>
constexpr QueryField query_field(std::string_view name) {
  using R = typename query_detail::member_of<decltype(Member)>::record;
  return QueryField{name, [](void* record, std::string value) {
                      static_cast<R*>(record)->*Member = std::move(value);
                    }};
}

/// Specialised once per query record: `fields`, an array of query_field.
template <typename R> struct QuerySpec;

/// The untyped reader behind read_query_record; the error is the refusal's detail.
Status read_query_fields(std::string_view query, const QueryField* fields, std::size_t count,
                         void* record);

/// Reads the raw query string (without "?") into the record R.
template <typename R>
Result<R> read_query_record(std::string_view query) {
  R record{};
  const auto& fields = QuerySpec<R>::fields;
  Status status = read_query_fields(query, fields.data(), fields.size(), &record);
  if (!status.ok()) return status;
  return record;
}
