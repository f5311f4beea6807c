// The request-record reader on every record the broker reads from a JSON body.

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "http/http_answers.h"
#include "broker/canvas_routes.h"
#include "broker/editor_routes.h"
#include "broker/inject_route.h"
#include "broker/paste_route.h"
#include "broker/prefs_routes.h"
#include "broker/small_routes.h"

namespace {

// What a handler does with a record it read: its JSON values are written again.
void use(const InjectRequest& r) {
  if (r.meta) (void)json_text(*r.meta);
  if (r.popups) (void)json_text(nlohmann::json(*r.popups));
}
void use(const PasteRequest&) {}
void use(const LogRequest&) {}
void use(const PrefsPatch&) {}
void use(const CanvasOpenRequest&) {}
void use(const CanvasSwitchRequest&) {}
void use(const CanvasCloseRequest&) {}
void use(const CanvasPrefRequest&) {}
void use(const OpenRequest&) {}

template <typename R>
void read_as(const std::string& body) {
  auto read = read_json_record<R>(body);
  if (read.ok()) {
    // Nothing that is not JSON is ever taken for a record.
    FUZZ_CHECK(nlohmann::json::accept(body));
    use(read.value());
  } else {
    FUZZ_CHECK(!read.error().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the session hands it over: a body with spare room after it, read in place.
  std::string body(fuzz_text(data, size));
  body.reserve(json_body_capacity(body.size()));
  read_as<InjectRequest>(body);
  read_as<PasteRequest>(body);
  read_as<LogRequest>(body);
  read_as<PrefsPatch>(body);
  read_as<CanvasOpenRequest>(body);
  read_as<CanvasSwitchRequest>(body);
  read_as<CanvasCloseRequest>(body);
  read_as<CanvasPrefRequest>(body);
  read_as<OpenRequest>(body);
  // And without the room: read from a copy.
  std::string tight(fuzz_text(data, size));
  tight.shrink_to_fit();
  read_as<LogRequest>(tight);
  return 0;
}
