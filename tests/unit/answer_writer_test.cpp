#include "http/answer_writer.h"

#include <string>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "http/http_answers.h"
#include "http/router_answers.h"

namespace {

// What Beast's own serializer writes for the head of `res` once the fields every answer
// carries are added as fields.
std::string beast_head(Response res) {
  add_cors_headers(res);
  if (!res.file && !res.shared_body) res.prepare_payload();
  http::response_serializer<http::string_body> sr(res);
  sr.split(true);
  std::string out;
  boost::beast::error_code ec;
  while (!sr.is_header_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      out += boost::beast::buffers_to_string(buffers);
      sr.consume(boost::beast::buffer_bytes(buffers));
    });
    if (ec) return "serializer failed: " + ec.message();
  }
  return out;
}

}  // namespace

TEST(FormatResponseHead, WritesWhatBeastsSerializerWrites) {
  struct Case {
    const char* name;
    Response res;
  };
  Response custom_reason = text_answer(http::status::ok, "x");
  custom_reason.reason("Fine");
  Response old_version = empty_answer(http::status::no_content);
  old_version.version(10);
  Response closing = json_answer(nlohmann::json{{"ok", true}});
  closing.keep_alive(false);
  Response unknown_status = empty_answer(http::status::ok);
  unknown_status.result(299);
  // As a handler may build it: no length yet, the session's to add.
  Response no_length{http::status::ok, 11};
  no_length.set(http::field::content_type, "application/json");
  no_length.body() = R"({"ok":true})";
  Response shared{http::status::ok, 11};
  shared.shared_body = std::make_shared<const std::string>("shared text");
  shared.set(http::field::content_length, "11");
  shared.set(http::field::cache_control, "no-store");
  Case cases[] = {
      {"json answer", json_answer(nlohmann::json{{"ok", true}})},
      {"not found", not_found_answer()},
      {"allow header", method_not_allowed_answer("GET,HEAD")},
      {"preflight", preflight_answer()},
      {"redirect", redirect_answer(http::status::temporary_redirect, "/log/")},
      {"custom reason", custom_reason},
      {"HTTP/1.0", old_version},
      {"connection close", closing},
      {"status without a reason", unknown_status},
      {"length added", no_length},
      {"shared body keeps its length", shared},
  };
  std::string out = "left over from an earlier answer";
  for (const Case& c : cases) {
    format_response_head(c.res, out);
    EXPECT_EQ(out, beast_head(c.res)) << c.name;
  }
}
