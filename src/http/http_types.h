#pragma once
// The types every HTTP handler sees: the request with its matched path parameters,
// the response, and the handler signatures of the route table as the server calls them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/regular_file.h"
#include "http/request_body.h"

namespace http = boost::beast::http;

/// A request as read: its body grows as it arrives (see RequestBody).
using HttpRequest = http::request<RequestBody>;
/// A handler's answer; the session adds CORS, keep-alive and the payload length.
struct Response : http::response<http::string_body> {
  using Message = http::response<http::string_body>;
  using Message::Message;
  Response() = default;
  Response(Message message) : Message(std::move(message)) {}

  /// When set, the body sent is this file's bytes, straight from its descriptor, and
  /// `body()` stays empty; the handler sets the Content-Length to the file's size.
  std::shared_ptr<const OpenFile> file;
  /// When set, the body sent is this text, shared with its other holders rather than
  /// copied, and `body()` stays empty; the handler sets the Content-Length to its size.
  std::shared_ptr<const std::string> shared_body;
};
/// An upgraded WebSocket connection.
using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

/// A WebSocket connection past its handshake, as its route's handler receives it.
struct WsConnection {
  WsStream stream;
  /// What the client sent after its upgrade request and the server read along with it: the
  /// first bytes of the session (whole frames or part of one), to be read before the socket.
  std::string read_ahead;
};

/// Path parameters in pattern order, percent-decoded and valid UTF-8.
struct PathParams {
  std::vector<std::pair<std::string, std::string>> items;

  /// The value of `name`; empty when the pattern has no such parameter.
  const std::string& get(std::string_view name) const;
};

/// One request as a handler receives it.
struct Request {
  HttpRequest message;
  /// The target's path, raw (not decoded).
  std::string path;
  /// The raw query string without "?"; empty when there is none.
  std::string query;
  PathParams params;
  /// The body was longer than the limit and was not read; handlers that read a
  /// body answer 413 (the extractors do this).
  bool body_too_large = false;
  /// The address of the peer that sent the request (unspecified when unknown).
  boost::asio::ip::address peer;

  /// The body as read, with the room after it that the JSON reader may read.
  PaddedText body() const { return message.body().padded(); }
  /// Whether the request came from this machine (a loopback address, also IPv4-mapped).
  bool from_loopback() const {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6()).is_loopback();
    }
    return peer.is_loopback();
  }
};

/// A route's handler as the server calls it: the request in, the answer out (whatever else
/// it needs was given to it when the table was bound, see Router::bind).
using HttpHandler = std::function<boost::asio::awaitable<Response>(Request&)>;
/// A route's handler that answers at once, without waiting on I/O or another thread: the
/// server calls it in the connection's own step, with no coroutine of its own.
using ImmediateHandler = std::function<Response(Request&)>;
/// A WebSocket route's handler as the server calls it: owns the upgraded connection and runs
/// the whole session; the connection ends when it returns.
using WsHandler = std::function<boost::asio::awaitable<void>(WsConnection, PathParams)>;
/// A WebSocket route's look at its path parameters before the handshake: an answer
/// refuses the upgrade, nothing lets it proceed.
using WsCheck = std::function<std::optional<Response>(const PathParams&)>;
