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
