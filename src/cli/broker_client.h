#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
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

/// The result of a broker exchange from the raw reply text (status line, headers, body).
Result<nlohmann::json> broker_reply_json(std::string_view reply);

/// Sends `request` like broker_request and gives the raw reply text (status line, headers,
/// body) read until the peer closes; the failures are broker_request's.
Result<std::string> broker_exchange(std::uint16_t port, std::string_view request);

/// The request broker_post_json sends: POST `body` as compact JSON to `path`.
std::string post_json_request(std::uint16_t port, std::string_view path, const nlohmann::json& body);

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
