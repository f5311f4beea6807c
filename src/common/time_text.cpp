#include "common/time_text.h"

#include <cstdio>
#include <ctime>

namespace {

using namespace std::chrono;

struct Split {
  sys_seconds seconds;
  long long nanos;  // 0 .. 999,999,999
};

Split split(Timestamp t) {
  auto s = floor<seconds>(t);
  return Split{s, static_cast<long long>((t - s).count())};
}

}  // namespace

std::string format_rfc3339(Timestamp t, bool zulu) {
  Split parts = split(t);
  auto day = floor<days>(parts.seconds);
  year_month_day ymd(day);
  hh_mm_ss<seconds> tod(parts.seconds - day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), long(tod.hours().count()),
                        long(tod.minutes().count()), static_cast<long long>(tod.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  long long ns = parts.nanos;
  if (ns != 0) {
    if (ns % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += zulu ? "Z" : "+00:00";
  return out;
}

std::string format_utc(Timestamp t, const char* format) {
  std::time_t secs = system_clock::to_time_t(time_point_cast<system_clock::duration>(
      floor<seconds>(t)));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

namespace {

// Consumes exactly `count` ASCII digits from the front of `s`.
bool take_digits(std::string_view& s, std::size_t count, int& out) {
  if (s.size() < count) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  s.remove_prefix(count);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

bool is_utc_word(std::string_view s) {
  if (s.size() != 3) return false;
  const char* word = "utc";
  for (std::size_t i = 0; i < 3; ++i)
    if ((s[i] | 0x20) != word[i]) return false;
  return true;
}

// The offset east of UTC in seconds, from everything after the time of day.
std::optional<int> read_offset(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (s == "Z" || s == "z" || is_utc_word(s)) return 0;
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return std::nullopt;
  const int sign = s.front() == '-' ? -1 : 1;
  s.remove_prefix(1);
  int hh = 0, mm = 0;
  if (!take_digits(s, 2, hh)) return std::nullopt;
  take_char(s, ':');
  if (!take_digits(s, 2, mm) || !s.empty() || hh > 23 || mm > 59) return std::nullopt;
  return sign * (hh * 3600 + mm * 60);
}

}  // namespace

std::optional<Timestamp> timestamp_at(std::chrono::seconds seconds, std::chrono::nanoseconds nanos) {
  using std::chrono::duration_cast;
  constexpr auto lowest = duration_cast<std::chrono::seconds>(Timestamp::duration::min()) + 1s;
  constexpr auto highest = duration_cast<std::chrono::seconds>(Timestamp::duration::max()) - 1s;
  if (seconds < lowest || seconds > highest) return std::nullopt;
  return Timestamp(seconds) + nanos;
}

std::optional<Timestamp> parse_rfc3339_lenient(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!take_digits(s, 4, year) || !take_char(s, '-') || !take_digits(s, 2, month) ||
      !take_char(s, '-') || !take_digits(s, 2, day)) {
    return std::nullopt;
  }
  if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
  s.remove_prefix(1);
  if (!take_digits(s, 2, hour) || !take_char(s, ':') || !take_digits(s, 2, minute) ||
      !take_char(s, ':') || !take_digits(s, 2, second)) {
    return std::nullopt;
  }
  long long nanos = 0;
  if (take_char(s, '.')) {
    std::size_t digits = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s.front() - '0');
      ++digits;
      s.remove_prefix(1);
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  const std::optional<int> offset = read_offset(s);
  if (!offset) return std::nullopt;
  const year_month_day date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // A leap second (60) is read as the last second of its minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const sys_seconds local = sys_days(date) + hours(hour) + minutes(minute) +
                            seconds(second == 60 ? 59 : second);
  return timestamp_at((local - seconds(*offset)).time_since_epoch(), nanoseconds(nanos));
}
