#pragma once
// The canvas routes: check, open, switch and close a channel's viewer canvas and set its
// canvas note. They check the request, keep the canvas notes in step, run the canvas
// jobs on the tool pool and answer a generic JSON object, always with status 200; when
// the tool pool is full, {"error":TOOLS_BUSY_ERROR,"ok":false}, or for the check
// {"available":false,"hint":...,"reason":"tools-busy"}.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_types.h"
#include "http/request_record.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The longest detail, in bytes, a canvas-open DECISION line carries.
inline constexpr std::size_t DETAIL_LOG_MAX_BYTES = 220;

struct CanvasOpenRequest {
  std::string channel;
  std::string to;  ///< the canvas kind to open
};
struct CanvasSwitchRequest {
  std::string channel;
  std::string to;  ///< the canvas kind to switch to
};
struct CanvasCloseRequest {
  std::string channel;
  std::string surface;  ///< the canvas kind to close
};
struct CanvasPrefRequest {
  std::string channel;
  std::string canvas;  ///< a canvas kind or "default"
};

template <> struct RecordSpec<CanvasOpenRequest> {
  static constexpr std::string_view name = "CanvasOpenRequest";
  static constexpr std::array fields{record_field<&CanvasOpenRequest::channel>("channel"),
                                     record_field<&CanvasOpenRequest::to>("to")};
};
template <> struct RecordSpec<CanvasSwitchRequest> {
  static constexpr std::string_view name = "CanvasSwitchRequest";
  static constexpr std::array fields{record_field<&CanvasSwitchRequest::channel>("channel"),
                                     record_field<&CanvasSwitchRequest::to>("to")};
};
template <> struct RecordSpec<CanvasCloseRequest> {
  static constexpr std::string_view name = "CanvasCloseRequest";
  static constexpr std::array fields{record_field<&CanvasCloseRequest::channel>("channel"),
                                     record_field<&CanvasCloseRequest::surface>("surface")};
};
template <> struct RecordSpec<CanvasPrefRequest> {
  static constexpr std::string_view name = "CanvasPrefRequest";
  static constexpr std::array fields{record_field<&CanvasPrefRequest::channel>("channel"),
                                     record_field<&CanvasPrefRequest::canvas>("canvas")};
};

/// Whether `channel` may name a canvas: not empty, no "..", no "/".
bool check_canvas_channel(std::string_view channel);

/// The detail of a canvas-open DECISION line: line feeds as " | ", cut to at most 220
/// bytes at a character boundary.
std::string decision_detail(std::string_view text);

boost::asio::awaitable<Response> canvas_check(BrokerContext& ctx, Request& req);
boost::asio::awaitable<Response> canvas_open(BrokerContext& ctx, Request& req);
boost::asio::awaitable<Response> canvas_switch(BrokerContext& ctx, Request& req);
boost::asio::awaitable<Response> canvas_close(BrokerContext& ctx, Request& req);
Response set_canvas_pref(BrokerContext& ctx, Request& req);

/// Adds the five canvas routes to the table.
void add_canvas_routes(Router<BrokerContext>& router);
