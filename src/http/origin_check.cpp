#include "http/origin_check.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "http/http_answers.h"

namespace {

// An origin's parts as a browser compares them: scheme and host in lower case, brackets
// kept around an IPv6 address.
struct Place {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  bool operator==(const Place&) const = default;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

unsigned default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// "host[:port]" as in a Host header or the authority of an origin; port 0 when none is
// written, nothing when malformed.
std::optional<Place> parse_authority(std::string_view text) {
  if (text.find_first_of("@/?#\\ \t") != std::string_view::npos) return std::nullopt;
  // An IPv6 address keeps its brackets; the port follows the first ":" after the host.
  std::size_t host_end = 0;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host_end = close + 1;
  }
  const std::size_t colon = text.find(':', host_end);
  std::string_view host = text.substr(0, colon);
  if (host.empty() || (host_end != 0 && host.size() != host_end)) return std::nullopt;
  Place place;
  place.host = lower(host);
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), place.port);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() ||
        place.port == 0 || place.port > 65535) {
      return std::nullopt;
    }
  }
  return place;
}

// An Origin of the form "http(s)://host[:port]", with the scheme's port when none is written.
std::optional<Place> parse_origin(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(origin.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto place = parse_authority(origin.substr(sep + 3));
  if (!place) return std::nullopt;
  place->scheme = scheme;
  if (place->port == 0) place->port = default_port(scheme);
  return place;
}

// The origin of an absolute http or https URL.
std::optional<Place> url_place(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::size_t end = url.find_first_of("/?#", sep + 3);
  return parse_origin(url.substr(0, end));
}

// Whether `host` (lower case, brackets kept around IPv6) is an address written out: no
// name service stands between it and the machine it reaches.
bool is_ip_literal(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
  }
  return inet_pton(AF_INET, host.c_str(), address) == 1;
}

// Whether `host` surely names this machine: an address, localhost (which browsers never
// ask the name service for), or one of the machine's own names.
bool names_this_machine(const std::string& host, const OwnPages& own) {
  if (is_ip_literal(host) || host == "localhost" || host.ends_with(".localhost")) return true;
  return std::find(own.hosts.begin(), own.hosts.end(), host) != own.hosts.end();
}

// Whether one Origin value is the address the request was sent to, under a name of this
// machine, or a proxy's.
bool is_own_origin(std::string_view origin, const HttpRequest& req, const OwnPages& own) {
  const auto from = parse_origin(origin);
  if (!from) return false;
  if (auto host_field = req.find(http::field::host); host_field != req.end()) {
    // The scheme the request came by is unknown here (a proxy may end TLS): host and port decide.
    if (auto to = parse_authority(host_field->value())) {
      if (to->port == 0) to->port = default_port(from->scheme);
      if (to->host == from->host && to->port == from->port && names_this_machine(to->host, own)) {
        return true;
      }
    }
  }
  return std::any_of(own.origins.begin(), own.origins.end(),
                     [&](const std::string& page) { return parse_origin(page) == from; });
}

}  // namespace

std::string url_origin(std::string_view url) {
  const auto place = url_place(url);
  if (!place) return {};
  std::string out = place->scheme + "://" + place->host;
  if (place->port != default_port(place->scheme)) {
    out += ':';
    out += std::to_string(place->port);
  }
  return out;
}

std::vector<std::string> host_names_of(std::string_view host_name) {
  if (host_name.empty()) return {};
  std::vector<std::string> names{lower(host_name)};
  // Multicast DNS answers for the first label under .local.
  const std::string label = names.front().substr(0, names.front().find('.'));
  names.push_back(label + ".local");
  return names;
}

std::vector<std::string> machine_host_names() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return host_names_of(name);
}

std::string url_host(std::string_view url) {
  const auto place = url_place(url);
  return place ? place->host : std::string();
}

bool from_other_origin(const HttpRequest& req, const OwnPages& own) {
  // Every Origin field counts: a browser sends one, and a second must not hide the first.
  return std::any_of(req.begin(), req.end(), [&](const auto& field) {
    return field.name() == http::field::origin && !is_own_origin(field.value(), req, own);
  });
}

Response other_origin_refusal() {
  return text_answer(http::status::forbidden,
                     "Refused: this request comes from a web page of another origin. Such a page "
                     "may read what the broker shows, but not change anything, read a local file "
                     "or watch as a viewer.");
}
