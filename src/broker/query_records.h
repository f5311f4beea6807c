#pragma once
// What the channel routes read from a request: the URL query records, and the check of a
// channel name that every route taking one makes first.

#include <optional>
#include <string>
#include <string_view>

#include "store/paths.h"
#include "http/http_answers.h"
#include "http/query_form.h"

/// 400 for a channel name longer than MAX_NAME_BYTES, which no directory can be named;
/// nothing for one within it. Every route that takes a channel asks first, so that nothing
/// is kept, printed or looked up under such a name.
inline std::optional<Response> long_channel_rejection(std::string_view channel) {
  if (channel.size() <= MAX_NAME_BYTES) return std::nullopt;
  return text_answer(http::status::bad_request, std::string(CHANNEL_NAME_TOO_LONG));
}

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
