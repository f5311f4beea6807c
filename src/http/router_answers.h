#pragma once
// The router's own answers: no route, wrong method, the rejections of the request
// extractors (each a plain text with a fixed beginning and a detail), and CORS.

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/http_types.h"

/// 404 with an empty body.
Response not_found_answer();
/// 405 with an empty body and `Allow: {allow}`.
Response method_not_allowed_answer(std::string_view allow);

/// 415: the body is read as JSON but the Content-Type is not JSON.
Response json_content_type_rejection();
/// 400: the body is not valid JSON.
Response json_syntax_rejection(std::string_view detail);
/// 422: valid JSON of the wrong shape for the record.
Response json_data_rejection(std::string_view detail);
/// 413: the body is longer than MAX_BODY_BYTES (request_body.h).
Response body_too_large_rejection();
/// 503: the bodies being received hold all of the server's `budget` bytes for them.
Response bodies_over_budget_refusal(std::uint64_t budget);
/// 400: an HTTP/1.1 head without a Host field, or a head of HTTP `version` with more than one.
Response host_field_rejection(unsigned version);
/// 408: the request body stopped arriving, or did not arrive whole in time.
Response body_timeout_refusal();
/// 400: a WebSocket upgrade request that announces a body.
Response upgrade_body_rejection();
/// 400: the query string does not fit the route's query record.
Response query_rejection(std::string_view detail);
/// 400: a path parameter does not decode to UTF-8 text.
Response invalid_url_rejection(std::string_view detail);

/// An OPTIONS request carrying Access-Control-Request-Method.
bool is_preflight(const HttpRequest& req);
/// The CORS layer's own answer to a preflight: 200, no body.
Response preflight_answer();
/// The CORS headers every answer carries: their values, and the same as header lines.
inline constexpr std::string_view CORS_ALLOW_ORIGIN = "*";
inline constexpr std::string_view CORS_VARY =
    "origin, access-control-request-method, access-control-request-headers";
inline constexpr std::string_view CORS_FIELDS =
    "Access-Control-Allow-Origin: *\r\n"
    "Vary: origin, access-control-request-method, access-control-request-headers\r\n";
void add_cors_headers(Response& res);
