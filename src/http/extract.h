#pragma once
// Extractors: turn a Request into what a handler needs (a JSON record, a query
// record, the raw body) or into the router's rejection answer.
//
//   auto body = extract_json<LogRequest>(req);
//   if (!body) co_return body.take_rejection();
//   use(body.value());

#include <optional>
#include <utility>
#include <variant>

#include "http/http_types.h"
#include "http/query_form.h"
#include "http/request_record.h"
#include "http/router_answers.h"

/// Either the extracted value or the answer that refuses the request.
template <typename T>
class Extracted {
 public:
  Extracted(T value) : v_(std::move(value)) {}
  Extracted(Response rejection) : v_(std::move(rejection)) {}

  explicit operator bool() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  Response take_rejection() { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Response> v_;
};

/// Whether the request says its body is JSON: "application/json" or an
/// "application/*+json" type, parameters allowed, letter case ignored.
bool is_json_content_type(const HttpRequest& req);

/// 413 when the body was too long to be read; nothing when the body is whole.
std::optional<Response> body_rejection(const Request& req);

/// The answer for a failed JSON read: 400 for a syntax error, 422 for a wrong shape.
Response record_rejection(const Status& error);

/// The body read as the JSON record R, or 415 / 413 / 400 / 422 (checked in that order).
template <typename R>
Extracted<R> extract_json(const Request& req) {
  if (!is_json_content_type(req.message)) return json_content_type_rejection();
  if (auto rejected = body_rejection(req)) return std::move(*rejected);
  auto read = read_json_record<R>(req.body());
  if (!read) return record_rejection(read.status());
  return std::move(read).value();
}

/// The query string read as the query record R, or 400.
template <typename R>
Extracted<R> extract_query(const Request& req) {
  Result<R> read = read_query_record<R>(req.query);
  if (!read) return query_rejection(read.error());
  return std::move(read).value();
}
