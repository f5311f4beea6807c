#include "http/http_answers.h"

namespace {

Response with_body(http::status status, std::string_view content_type, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

}  // namespace

Response text_answer(http::status status, std::string text) {
  return with_body(status, TEXT_CONTENT_TYPE, std::move(text));
}

Response empty_answer(http::status status) {
  Response res{status, 11};
  res.prepare_payload();
  return res;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& record) {
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Response json_answer(const nlohmann::json& value) {
  return with_body(http::status::ok, JSON_CONTENT_TYPE, json_text(value));
}

Response json_answer(const nlohmann::ordered_json& record) {
  return with_body(http::status::ok, JSON_CONTENT_TYPE, json_text(record));
}

Response redirect_answer(http::status status, std::string_view location) {
  Response res{status, 11};
  res.set(http::field::location, location);
  res.prepare_payload();
  return res;
}

bool is_valid_header_value(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}
