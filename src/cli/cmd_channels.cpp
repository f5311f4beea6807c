#include "cli/cmd_channels.h"

#include <chrono>

#include "cli/broker_client.h"
#include "cli/cmd_json.h"
#include "cli/cmd_query.h"
#include "cli/commands.h"

using nlohmann::json;

namespace {

/// Characters (code points) of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string table_line(const std::string& activity, const std::string& shots, const std::string& watching,
                       const std::string& channel) {
  return pad_left(activity, 9) + "  " + pad_left(shots, 5) + "  " + pad_right(watching, 20) + "  " + channel;
}

/// Whole seconds since the epoch; 0 before it.
std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace

std::string activity_text(std::int64_t last, std::int64_t age) {
  if (last == 0) return "—";
  if (age < 60) return "just now";
  if (age < 3600) return std::to_string(age / 60) + "m ago";
  if (age < 86400) return std::to_string(age / 3600) + "h ago";
  return std::to_string(age / 86400) + "d ago";
}

std::string pad_left(const std::string& text, std::size_t width) {
  const std::size_t n = char_count(text);
  return n >= width ? text : std::string(width - n, ' ') + text;
}

std::string pad_right(const std::string& text, std::size_t width) {
  const std::size_t n = char_count(text);
  return n >= width ? text : text + std::string(width - n, ' ');
}

ConsoleLines channels_table(const json& rows, std::int64_t now, std::optional<std::uint64_t> since_min,
                            std::size_t limit) {
  ConsoleLines out;
  out.push_back({LineKind::Out, table_line("ACTIVITY", "SHOTS", "WATCHING", "CHANNEL")});
  std::size_t count = 0, watched = 0, printed = 0;
  if (rows.is_array()) {
    for (const json& row : rows) {
      const std::int64_t last = json_i64(row, "last_epoch").value_or(0);
      // Wide arithmetic: neither the difference nor the minutes in seconds may wrap.
      const __int128 age = static_cast<__int128>(now) - last;
      if (since_min && (last == 0 || age > static_cast<__int128>(*since_min) * 60)) break;
      ++count;
      const auto viewers = json_u64(row, "viewers").value_or(0);
      if (viewers > 0) ++watched;
      if (printed >= limit) continue;
      ++printed;
      const auto age64 = age > INT64_MAX ? INT64_MAX : age < INT64_MIN ? INT64_MIN : static_cast<std::int64_t>(age);
      const std::string watching =
          viewers > 0 ? "● " + std::to_string(json_u64(row, "visible").value_or(0)) + "/" + std::to_string(viewers) +
                            " on-screen" + surface_list_part(json_string_list(row, "surfaces"))
                      : "—  nobody";
      out.push_back({LineKind::Out, table_line(activity_text(last, age64),
                                               std::to_string(json_u64(row, "shots").value_or(0)), watching,
                                               json_text(row, "channel").value_or("?"))});
    }
  }
  out.push_back({LineKind::Out, ""});
  out.push_back({LineKind::Out, std::to_string(count) + " channels · " + std::to_string(watched) +
                                    " with a live viewer right now."});
  if (watched == 0 && count > 0) {
    out.push_back({LineKind::Hint, "No channel is being watched. Shots injected now would auto-open a slim webview "
                                   "(or set VISTREL_NO_FORCE_OPEN=1 to suppress)."});
  }
  return out;
}

int cmd_channels(const ChannelsArgs& args) {
  const auto answer = broker_get(args.port, "/api/channels");
  if (!answer) {
    print_lines({
        {LineKind::Error, "Cannot connect to vistrel on port " + std::to_string(args.port) + ": " + answer.error()},
        {LineKind::Hint, "Start it: vistrel serve &"},
    });
    return EXIT_FAILURE;
  }
  print_lines(channels_table(*answer, now_seconds(), args.since_min, args.limit));
  return EXIT_OK;
}
