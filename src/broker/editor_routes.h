#pragma once
// "/api/reveal" and "/api/open": ask the code editor on this machine to reveal a folder
// (created first when missing) or open a file, through `kevo-vscode`, with code-server's
// script as the fallback of "/api/open". Only clients on this machine are served (and,
// as for every route that changes something, no web page of another origin): the routes
// create directories and open files.

#include <array>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/run_program.h"
#include "common/status.h"
#include "http/http_types.h"
#include "http/request_record.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The body of both routes.
struct OpenRequest {
  std::string path;  ///< absolute, or relative to the broker's working directory
};

template <> struct RecordSpec<OpenRequest> {
  static constexpr std::string_view name = "OpenRequest";
  static constexpr std::array fields{record_field<&OpenRequest::path>("path")};
};

/// Why a request may not use the editor routes; empty when it may: the peer must be a
/// loopback address.
std::string editor_refusal(const Request& req);

/// Whether a path may be shown: no "..", no NUL byte.
bool is_editor_path(std::string_view path);

/// The answer of one editor command run: {"ok":true}, else {"error":..,"ok":false}
/// with the start error or the command's standard error.
nlohmann::json editor_result(const Result<ProgramRun>& run);

/// The blocking bodies of the routes.
nlohmann::json reveal_path(const std::string& path);
nlohmann::json open_path(const std::string& path);

boost::asio::awaitable<Response> reveal_in_editor(BrokerContext& ctx, Request& req);
boost::asio::awaitable<Response> open_in_editor(BrokerContext& ctx, Request& req);

void add_editor_routes(Router<BrokerContext>& router);
