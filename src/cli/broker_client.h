#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"

/// Sends `request` (complete HTTP request bytes) to 127.0.0.1:`port` on a fresh
/// connection, reads the reply until the peer closes and gives the JSON value cut out of
/// its body. A reply without any JSON text gives the placeholder {"ok":true}. Blocking.
Result<nlohmann::json> broker_request(std::uint16_t port, std::string_view request);

/// The same with a chosen send/receive time-out instead of the usual 10 seconds.
Result<nlohmann::json> broker_request(std::uint16_t port, std::string_view request,
                                      std::chrono::milliseconds io_timeout);

/// GET `path` (already encoded, starting with "/") from the broker on `port`.
Result<nlohmann::json> broker_get(std::uint16_t port, std::string_view path);

/// POST `body` as compact JSON to `path` on the broker on `port`.
Result<nlohmann::json> broker_post_json(std::uint16_t port, std::string_view path,
                                        const nlohmann::json& body);

/// One piece of a request body: text sent as it is, or bytes sent as their base64 text.
struct BodyPiece {
  std::string_view data;
  bool as_base64 = false;
};

/// POST, like broker_post_json, a JSON body that is the concatenation of `pieces`, without
/// building it whole: base64 pieces are encoded straight into the connection's send buffer.
/// The pieces must make compact JSON text; an image goes as its data URL's text around a
/// base64 piece, which needs no escaping.
Result<nlohmann::json> broker_post_pieces(std::uint16_t port, std::string_view path,
                                          std::span<const BodyPiece> pieces);

/// The same, giving the raw reply text (status line, headers, body) read until the peer
/// closes; the failures are the transport's.
Result<std::string> broker_post_pieces_reply(std::uint16_t port, std::string_view path,
                                             std::span<const BodyPiece> pieces);

/// The result of a broker exchange from the raw reply text (status line, headers, body).
Result<nlohmann::json> broker_reply_json(std::string_view reply);

/// An answer by which the broker refused a request in plain words: a status of 400 or
/// above with a "text/plain" body.
struct BrokerRefusal {
  unsigned status = 0;
  std::string text;
};

/// The refusal in the raw `reply`, or nothing when the reply is not one.
std::optional<BrokerRefusal> broker_refusal(std::string_view reply);

/// The string elements of the array under `key`, in order; empty when `value` is not an
/// object, lacks the key or holds something else than an array there.
std::vector<std::string> json_string_list(const nlohmann::json& value, std::string_view key);

/// Joins texts with ", ", folding repeats in first-appearance order: "browser ×2, zov".
std::string join_comma(const std::vector<std::string>& items);
