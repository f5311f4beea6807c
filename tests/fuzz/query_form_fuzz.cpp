// Request targets: the route table's match on the path (percent-decoding its parameters)
// and the query records read as form data.

#include "fuzz_support.h"
#include "common/utf8.h"
#include "http/route_table.h"
#include "http/url_text.h"
#include "broker/broker_routes.h"
#include "broker/query_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only matched, never answered: the handlers need no state.
  static const RouteTable router = build_router().bind(nullptr);
  const std::string_view target = fuzz_text(data, size);
  const TargetParts parts = split_target(target);
  for (http::verb method : {http::verb::get, http::verb::post, http::verb::delete_}) {
    RouteMatch match = router.match(method, parts.path);
    for (const auto& [name, value] : match.params.items) FUZZ_CHECK(is_valid_utf8(value));
  }
  Result<ChannelQuery> channel = read_query_record<ChannelQuery>(parts.query);
  if (channel && channel->channel) FUZZ_CHECK(is_valid_utf8(*channel->channel));
  Result<DeleteQuery> removal = read_query_record<DeleteQuery>(parts.query);
  if (removal && removal->filename) FUZZ_CHECK(is_valid_utf8(*removal->filename));
  FUZZ_CHECK(is_valid_utf8(form_decode(target)));
  return 0;
}
