#pragma once
// The routes that read and prune what a channel holds: its list of shots, the image file
// of one shot, and the three deletions (forget the list, forget it and delete the files,
// delete one shot).

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/dir_handle.h"
#include "http/http_types.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// Whether clear-all removes the item at `path`: its extension is exactly "png" or "json".
bool is_clearable_shot_file(const std::filesystem::path& path);

/// Removes every clearable file directly inside the channel directory `dir` (not
/// recursively; subdirectories and other files stay; a link goes itself, never what it
/// leads to). Every error is ignored.
void remove_channel_shot_files(const DirHandle& dir);

/// Whether a "/shots/{channel}/{filename}" request names a file inside its channel's
/// directory: neither name holds "..", and each is one safe path component.
bool is_servable_shot_path(std::string_view channel, std::string_view filename);

/// GET "/api/shots": the channel's entries, oldest first, each in declaration order.
Response list_shots(BrokerContext& ctx, Request& req);
/// DELETE "/api/clear-log": forgets the channel's entries, keeps the files.
Response clear_log(BrokerContext& ctx, Request& req);
/// DELETE "/api/clear-all": forgets the channel's entries and deletes its PNG and JSON files.
/// A channel directory that is a symbolic link is not followed: nothing is deleted there.
boost::asio::awaitable<Response> clear_all(BrokerContext& ctx, Request& req);
/// DELETE "/api/delete": deletes one shot's PNG and sidecar and forgets its entry; in a
/// channel directory that is a symbolic link no file is deleted.
boost::asio::awaitable<Response> delete_shot(BrokerContext& ctx, Request& req);
/// GET "/shots/{channel}/{filename}": the file's bytes as "image/png", sent from the open
/// file by the connection. 404 for anything but a regular file, and for a symbolic link
/// anywhere below the data directory.
Response serve_shot_file(BrokerContext& ctx, Request& req);

/// Adds the rows of the five routes above.
void add_shot_routes(Router<BrokerContext>& router);
