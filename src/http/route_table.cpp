#include "http/route_table.h"

#include <algorithm>

#include "common/utf8.h"
#include "http/url_text.h"

namespace {

bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// A path or pattern as its segments see it: one leading "/" makes no segment.
std::string_view without_leading_slash(std::string_view text) {
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return text;
}

// The segments of a path ("/a/b/" is "a", "b" and ""), one at a time.
class SegmentReader {
 public:
  explicit SegmentReader(std::string_view path) : rest_(without_leading_slash(path)) {}
  /// The next segment; false after the last.
  bool next(std::string_view& segment) {
    if (done_) return false;
    const std::size_t slash = rest_.find('/');
    segment = rest_.substr(0, slash);
    if (slash == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(slash + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

bool method_matches(http::verb route_method, http::verb method) {
  return route_method == method || (route_method == http::verb::get && method == http::verb::head);
}

void append_allow(std::string& allow, std::string_view method) {
  if (!allow.empty()) allow.push_back(',');
  allow.append(method);
}

}  // namespace

void RouteTable::add(Route route) {
  std::vector<Segment> segments;
  SegmentReader reader(route.pattern);
  for (std::string_view text; reader.next(text);) {
    if (is_param(text)) {
      segments.push_back({std::string(text.substr(1, text.size() - 2)), true});
    } else {
      segments.push_back({std::string(text), false});
    }
  }
  const std::size_t row = routes_.size();
  routes_.push_back(std::move(route));
  for (Pattern& pattern : patterns_) {
    if (routes_[pattern.rows.front()].pattern == routes_[row].pattern) {
      pattern.rows.push_back(row);
      return;
    }
  }
  const bool literal = std::none_of(segments.begin(), segments.end(),
                                    [](const Segment& segment) { return segment.param; });
  if (literal) {
    literals_.push_back({std::string(without_leading_slash(routes_[row].pattern)), patterns_.size()});
  }
  patterns_.push_back(Pattern{std::move(segments), {row}});
}

const std::string& PathParams::get(std::string_view name) const {
  static const std::string none;
  for (const auto& [key, value] : items) {
    if (key == name) return value;
  }
  return none;
}

namespace {

// Whether `path` has as many segments as `segments` and each literal is equal and each
// parameter's segment is not empty.
template <typename Segments>
bool segments_match(const Segments& segments, std::string_view path) {
  SegmentReader reader(path);
  std::string_view got;
  for (const auto& segment : segments) {
    if (!reader.next(got)) return false;
    if (segment.param ? got.empty() : segment.text != got) return false;
  }
  return !reader.next(got);
}

// True when `a` is more specific than `b`: a literal where `b` has a parameter at
// the first segment where they differ in kind.
template <typename Segments>
bool more_specific(const Segments& a, const Segments& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].param != b[i].param) return b[i].param;
  }
  return false;
}

}  // namespace

RouteMatch RouteTable::match(http::verb method, std::string_view path) const {
  RouteMatch result;
  const std::string_view counted = without_leading_slash(path);
  // The most specific pattern that matches the path decides; methods come after.
  const Pattern* best = nullptr;
  for (const Literal& literal : literals_) {
    if (literal.text == counted) {
      best = &patterns_[literal.pattern];
      break;
    }
  }
  if (!best) {
    // Only patterns of as many segments can match: most are passed over on that count.
    const auto segment_count =
        static_cast<std::size_t>(std::count(counted.begin(), counted.end(), '/')) + 1;
    for (const Pattern& pattern : patterns_) {
      if (pattern.segments.size() != segment_count) continue;
      if (!segments_match(pattern.segments, path)) continue;
      if (!best || more_specific(pattern.segments, best->segments)) best = &pattern;
    }
  }
  if (!best) return result;

  for (std::size_t row : best->rows) {
    const Route& route = routes_[row];
    if (method_matches(route.method, method)) {
      result.route = &route;
      break;
    }
  }
  if (!result.route) {
    for (std::size_t row : best->rows) {
      const Route& route = routes_[row];
      if (route.method == http::verb::get) {
        append_allow(result.allow, "GET");
        append_allow(result.allow, "HEAD");
      } else {
        append_allow(result.allow, http::to_string(route.method));
      }
    }
    result.outcome = RouteMatch::Outcome::method_not_allowed;
    return result;
  }

  SegmentReader reader(path);
  for (const Segment& segment : best->segments) {
    std::string_view raw;
    reader.next(raw);
    if (!segment.param) continue;
    std::string value = percent_decode(raw);
    if (!is_valid_utf8(value)) {
      result.outcome = RouteMatch::Outcome::invalid_param;
      result.detail = "Cannot parse `" + segment.text + "` with value `" + lossy_utf8(raw) +
                      "` to a `String`: not valid UTF-8";
      result.params.items.clear();
      return result;
    }
    result.params.items.emplace_back(segment.text, std::move(value));
  }
  result.outcome = RouteMatch::Outcome::found;
  return result;
}
