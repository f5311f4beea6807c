#pragma once
// POST "/api/shots": a shot enters the system. The image is decoded, shrunk when too
// large, stored with its child windows, and the broker decides how to put it before
// the human and what to teach the agent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/http_types.h"
#include "http/request_record.h"
#include "http/route_table.h"
#include "broker/broker_context.h"
#include "broker/inject_response.h"
#include "broker/shot_pipeline.h"

inline constexpr std::string_view DEFAULT_SOURCE = "ai";

/// The body of POST "/api/shots".
struct InjectRequest {
  std::string channel;
  std::string image;  // a data URL
  std::string description;
  std::optional<std::string> source;
  std::optional<std::string> filename;
  std::optional<std::uint32_t> orig_w;
  std::optional<std::uint32_t> orig_h;
  std::optional<nlohmann::json> meta;
  std::optional<std::vector<nlohmann::json>> popups;
  std::optional<std::string> thread;
  std::optional<std::string> context;
  std::optional<std::string> orig_path;
};

template <> struct RecordSpec<InjectRequest> {
  static constexpr std::string_view name = "InjectRequest";
  static constexpr std::array fields{
      record_field<&InjectRequest::channel>("channel"),
      record_field<&InjectRequest::image>("image"),
      record_field<&InjectRequest::description>("description"),
      record_field<&InjectRequest::source>("source"),
      record_field<&InjectRequest::filename>("filename"),
      record_field<&InjectRequest::orig_w>("orig_w"),
      record_field<&InjectRequest::orig_h>("orig_h"),
      record_field<&InjectRequest::meta>("meta"),
      record_field<&InjectRequest::popups>("popups"),
      record_field<&InjectRequest::thread>("thread"),
      record_field<&InjectRequest::context>("context"),
      record_field<&InjectRequest::orig_path>("orig_path"),
  };
};

/// POST "/api/shots".
boost::asio::awaitable<Response> post_shots(BrokerContext& ctx, Request& req);

/// Adds POST "/api/shots" to the table.
void add_inject_routes(Router<BrokerContext>& router);
