#pragma once
// The URL query records of the channel routes.

#include <optional>
#include <string>

#include "http/query_form.h"

/// The channel a query names: "default" when absent, the empty name when empty.
inline std::string channel_or_default(const std::optional<std::string>& channel) {
  return channel ? *channel : std::string("default");
}

/// Query of the routes that act on one channel.
struct ChannelQuery {
  std::optional<std::string> channel;
};

/// Query of DELETE "/api/delete".
struct DeleteQuery {
  std::optional<std::string> channel;
  std::optional<std::string> filename;
};

template <> struct QuerySpec<ChannelQuery> {
  static constexpr std::array fields{query_field<&ChannelQuery::channel>("channel")};
};

template <> struct QuerySpec<DeleteQuery> {
  static constexpr std::array fields{query_field<&DeleteQuery::channel>("channel"),
                                     query_field<&DeleteQuery::filename>("filename")};
};
