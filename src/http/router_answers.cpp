#include "http/router_answers.h"

#include <string>

#include "http/http_answers.h"

namespace {

Response rejection(http::status status, std::string_view beginning, std::string_view detail) {
  std::string text(beginning);
  if (!detail.empty()) text.append(": ").append(detail);
  return text_answer(status, std::move(text));
}

}  // namespace

Response not_found_answer() { return empty_answer(http::status::not_found); }

Response method_not_allowed_answer(std::string_view allow) {
  Response res = empty_answer(http::status::method_not_allowed);
  res.set(http::field::allow, allow);
  return res;
}

Response json_content_type_rejection() {
  return text_answer(http::status::unsupported_media_type,
                     "Expected request with `Content-Type: application/json`");
}

Response json_syntax_rejection(std::string_view detail) {
  return rejection(http::status::bad_request, "Failed to parse the request body as JSON", detail);
}

Response json_data_rejection(std::string_view detail) {
  return rejection(http::status::unprocessable_entity,
                   "Failed to deserialize the JSON body into the target type", detail);
}

Response body_too_large_rejection() {
  return rejection(http::status::payload_too_large, "Failed to buffer the request body",
                   "length limit exceeded");
}

Response bodies_over_budget_refusal(std::uint64_t budget) {
  return text_answer(http::status::service_unavailable,
                     "Refused: the request bodies being received already hold all " +
                         std::to_string(budget >> 20) +
                         " MiB the broker keeps for them; try again in a moment");
}

Response host_field_rejection(unsigned version) {
  return text_answer(http::status::bad_request,
                     version >= 11
                         ? "Bad request: an HTTP/1.1 request names its host in exactly one Host field"
                         : "Bad request: a request names its host in one Host field at most");
}

Response body_timeout_refusal() {
  return text_answer(http::status::request_timeout,
                     "Request Timeout: the request body did not arrive in time");
}

Response upgrade_body_rejection() {
  return text_answer(http::status::bad_request,
                     "Bad request: a WebSocket upgrade request carries no body");
}

Response query_rejection(std::string_view detail) {
  return rejection(http::status::bad_request, "Failed to deserialize query string", detail);
}

Response invalid_url_rejection(std::string_view detail) {
  return rejection(http::status::bad_request, "Invalid URL", detail);
}


bool is_preflight(const HttpRequest& req) {
  return req.method() == http::verb::options &&
         req.find(http::field::access_control_request_method) != req.end();
}

Response preflight_answer() {
  Response res = empty_answer(http::status::ok);
  res.set(http::field::access_control_allow_methods, "GET,POST,DELETE,OPTIONS");
  res.set(http::field::access_control_allow_headers, "content-type");
  return res;
}

void add_cors_headers(Response& res) {
  res.set(http::field::access_control_allow_origin, CORS_ALLOW_ORIGIN);
  res.set(http::field::vary, CORS_VARY);
}
