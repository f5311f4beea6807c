#include "http/route_table.h"

#include <optional>

#include "common/utf8.h"
#include "http/url_text.h"

namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

bool segments_match(const std::vector<std::string_view>& pattern,
                    const std::vector<std::string_view>& path) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (is_param(pattern[i]) ? path[i].empty() : pattern[i] != path[i]) return false;
  }
  return true;
}

// True when `a` is more specific than `b`: a literal where `b` has a parameter at
// the first segment where they differ in kind.
bool more_specific(const std::vector<std::string_view>& a,
                   const std::vector<std::string_view>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool pa = is_param(a[i]);
    bool pb = is_param(b[i]);
    if (pa != pb) return pb;
  }
  return false;
}

bool method_matches(http::verb route_method, http::verb method) {
  return route_method == method || (route_method == http::verb::get && method == http::verb::head);
}

void append_allow(std::string& allow, std::string_view method) {
  if (!allow.empty()) allow.push_back(',');
  allow.append(method);
}

}  // namespace

const std::string& PathParams::get(std::string_view name) const {
  static const std::string none;
  for (const auto& [key, value] : items) {
    if (key == name) return value;
  }
  return none;
}

RouteMatch RouteTable::match(http::verb method, std::string_view path) const {
  RouteMatch result;
  const auto path_segments = split_segments(path);

  // The most specific pattern that matches the path decides; methods come after.
  std::optional<std::vector<std::string_view>> best;
  const std::string* best_pattern = nullptr;
  for (const Route& route : routes_) {
    auto pattern = split_segments(route.pattern);
    if (!segments_match(pattern, path_segments)) continue;
    if (!best || more_specific(pattern, *best)) {
      best = std::move(pattern);
      best_pattern = &route.pattern;
    }
  }
  if (!best) return result;

  for (const Route& route : routes_) {
    if (route.pattern != *best_pattern) continue;
    if (route.method == http::verb::get) {
      append_allow(result.allow, "GET");
      append_allow(result.allow, "HEAD");
    } else {
      append_allow(result.allow, http::to_string(route.method));
    }
    if (!result.route && method_matches(route.method, method)) result.route = &route;
  }
  if (!result.route) {
    result.outcome = RouteMatch::Outcome::method_not_allowed;
    return result;
  }
  result.allow.clear();

  for (std::size_t i = 0; i < best->size(); ++i) {
    std::string_view segment = (*best)[i];
    if (!is_param(segment)) continue;
    std::string name(segment.substr(1, segment.size() - 2));
    std::string value = percent_decode(path_segments[i]);
    if (!is_valid_utf8(value)) {
      result.outcome = RouteMatch::Outcome::invalid_param;
      result.detail = "Cannot parse `" + name + "` with value `" +
                      lossy_utf8(path_segments[i]) + "` to a `String`: not valid UTF-8";
      result.params.items.clear();
      return result;
    }
    result.params.items.emplace_back(std::move(name), std::move(value));
  }
  result.outcome = RouteMatch::Outcome::found;
  return result;
}
