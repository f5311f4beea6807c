#pragma once
// POST "/api/paste": an image pasted into the viewer page or sent by `paste`. Always
// fitted to SHOT_MAX_SIDE, described when no description is given, stored with the
// source "clipboard"; answered without surfacing or hints.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/http_types.h"
#include "http/request_record.h"
#include "http/route_table.h"
#include "broker/broker_context.h"
#include "broker/inject_response.h"
#include "broker/shot_pipeline.h"

inline constexpr std::string_view PASTE_SOURCE = "clipboard";

/// The body of POST "/api/paste".
struct PasteRequest {
  std::string channel;
  std::string dataUrl;  // NOLINT(readability-identifier-naming): the JSON member's name
  std::optional<std::string> description;
};

template <> struct RecordSpec<PasteRequest> {
  static constexpr std::string_view name = "PasteRequest";
  static constexpr std::array fields{
      record_field<&PasteRequest::channel>("channel"),
      record_field<&PasteRequest::dataUrl>("dataUrl"),
      record_field<&PasteRequest::description>("description"),
  };
};

/// `bytes` / 1024 as a whole number: the nearest, an exact half going to the even one.
std::uint64_t rounded_kb(std::uint64_t bytes);

/// The description of a paste that came without one. `original` is the decoded size and
/// length; `stored` the size and length kept; they differ only when the image was shrunk.
std::string paste_description(const ImageFacts& original, const ImageFacts& stored);

/// POST "/api/paste".
boost::asio::awaitable<Response> paste_shot(BrokerContext& ctx, Request& req);

/// Adds POST "/api/paste" to the table.
void add_paste_routes(Router<BrokerContext>& router);
