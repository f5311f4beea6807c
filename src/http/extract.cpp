#include "http/extract.h"

#include <cctype>
#include <string>

namespace {

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool is_json_content_type(const HttpRequest& req) {
  auto it = req.find(http::field::content_type);
  if (it == req.end()) return false;
  std::string_view value = it->value();
  std::string essence = lower_trimmed(value.substr(0, value.find(';')));
  std::size_t slash = essence.find('/');
  if (slash == std::string::npos || essence.substr(0, slash) != "application") return false;
  std::string subtype = essence.substr(slash + 1);
  if (subtype == "json") return true;
  return subtype.size() > 5 && subtype.compare(subtype.size() - 5, 5, "+json") == 0;
}

std::optional<Response> body_rejection(const Request& req) {
  if (req.body_too_large) return body_too_large_rejection();
  return std::nullopt;
}

Response record_rejection(const Status& error) {
  return error.code() == StatusCode::invalid_argument ? json_syntax_rejection(error.message())
                                                      : json_data_rejection(error.message());
}
