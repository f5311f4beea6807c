// The WebSocket viewer messages: a viewer's report read, and a channel name of any bytes
// put into the broker's entry message, which must stay JSON.

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "broker/ws_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  std::optional<ViewerMessage> message = parse_viewer_message(text);
  if (message) FUZZ_CHECK(nlohmann::json::accept(text));
  const std::string entry = entry_message_prefix(text) + "{}" + std::string(ENTRY_MESSAGE_SUFFIX);
  FUZZ_CHECK(nlohmann::json::accept(entry));
  return 0;
}
