#pragma once
// The WebSocket viewer protocol's messages: what a viewer page reports (`hello`, `vis`)
// and the texts the broker sends (`welcome`, `entry`).

#include <optional>
#include <string>
#include <string_view>
#include <variant>

/// A viewer's `hello`: replaces its registry record whole.
struct HelloMessage {
  std::string surface = "browser";
  std::optional<std::string> session;
  bool visible = true;
};

/// A viewer's `vis`: sets its visible flag.
struct VisMessage {
  bool visible = true;
};

using ViewerMessage = std::variant<HelloMessage, VisMessage>;

/// Reads one text message from a viewer. Nothing for text that is not JSON, text nested
/// deeper than MAX_JSON_DEPTH, a value that is not an object, an object without a string
/// "type", or any other "type" (compared exactly). Members of the wrong type take their
/// defaults: surface "browser", no session, visible true.
std::optional<ViewerMessage> parse_viewer_message(std::string_view text);

/// {"type":"welcome","version":V}, V the program's version.
const std::string& welcome_message();

/// The three parts of an `entry` message around the shared entry JSON text: the
/// prefix (with the "channel" member when `channel` is given) and the fixed suffix.
/// prefix + entry JSON + ENTRY_MESSAGE_SUFFIX is the compact sorted-key message.
std::string entry_message_prefix(const std::optional<std::string_view>& channel);
inline constexpr std::string_view ENTRY_MESSAGE_SUFFIX = R"(,"type":"entry"})";
