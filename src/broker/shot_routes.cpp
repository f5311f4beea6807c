#include "broker/shot_routes.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/refusal_json.h"
#include "common/regular_file.h"
#include "store/entries.h"
#include "store/entry_json.h"
#include "store/paths.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "broker/broker_context.h"
#include "broker/query_records.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

Response refusal(std::string_view message) {
  return json_answer(refusal_json(message));
}

Response invalid_channel_answer() { return refusal("invalid channel name"); }

}  // namespace

bool is_clearable_shot_file(const fs::path& path) {
  fs::path ext = path.extension();
  return ext == ".png" || ext == ".json";
}

void remove_channel_shot_files(const DirHandle& dir) {
  for (const std::string& name : dir.names()) {
    if (is_clearable_shot_file(name)) dir.remove_file(name);
  }
}

bool is_servable_shot_path(std::string_view channel, std::string_view filename) {
  if (channel.find("..") != std::string_view::npos) return false;
  if (filename.find("..") != std::string_view::npos) return false;
  return is_safe_component(channel) && is_safe_component(filename);
}

Response list_shots(BrokerContext& ctx, Request& req) {
  auto query = extract_query<ChannelQuery>(req);
  if (!query) return query.take_rejection();
  const std::string channel = channel_or_default(query.value().channel);
  if (auto refused = long_channel_rejection(channel)) return std::move(*refused);
  // The texts were made when the entries were stored and are joined once per change;
  // the answer shares the joined text.
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, JSON_CONTENT_TYPE);
  res.shared_body = ctx.store->list_entries_json(channel);
  res.content_length(res.shared_body->size());
  return res;
}

Response clear_log(BrokerContext& ctx, Request& req) {
  auto query = extract_query<ChannelQuery>(req);
  if (!query) return query.take_rejection();
  const std::string channel = channel_or_default(query.value().channel);
  if (auto refused = long_channel_rejection(channel)) return std::move(*refused);
  std::uint64_t cleared = ctx.store->clear_channel_entries(channel);
  return json_answer(nlohmann::json{{"cleared", cleared}, {"ok", true}});
}

asio::awaitable<Response> clear_all(BrokerContext& ctx, Request& req) {
  auto query = extract_query<ChannelQuery>(req);
  if (!query) co_return query.take_rejection();
  std::string channel = channel_or_default(query.value().channel);
  if (auto refused = long_channel_rejection(channel)) co_return std::move(*refused);
  if (!is_safe_component(channel)) co_return invalid_channel_answer();
  AppState& store = *ctx.store;
  std::uint64_t cleared = 0;
  // Forgetting and removing as one step: a shot added meanwhile keeps both its entry and
  // its files, or (when it was stored before) loses both. It waits for a store that is
  // renaming its files into place, so it runs off the network threads.
  auto clear = [&] {
    store.with_shots_paused([&] {
      cleared = store.clear_channel_entries(channel);
      if (auto dir = open_channel_dir(store.data_dir(), channel, false)) remove_channel_shot_files(*dir);
    });
  };
  co_await ctx.blocking(std::move(clear));
  co_return json_answer(
      nlohmann::json{{"cleared", cleared}, {"files_deleted", true}, {"ok", true}});
}

asio::awaitable<Response> delete_shot(BrokerContext& ctx, Request& req) {
  auto query = extract_query<DeleteQuery>(req);
  if (!query) co_return query.take_rejection();
  std::string channel = channel_or_default(query.value().channel);
  if (auto refused = long_channel_rejection(channel)) co_return std::move(*refused);
  if (!query.value().filename) co_return refusal("missing filename");
  const std::string& filename = *query.value().filename;
  if (!is_safe_component(channel)) co_return invalid_channel_answer();
  if (!is_safe_component(filename)) co_return refusal("invalid file name");
  AppState& store = *ctx.store;
  // As one step, so that a shot stored under the same name meanwhile is not left as an
  // entry whose files were just removed.
  auto remove = [&] {
    store.with_shots_paused([&] {
      if (auto dir = open_channel_dir(store.data_dir(), channel, false)) {
        dir->remove_file(filename);
        dir->remove_file(sidecar_path(filename).string());
      }
      store.remove_entry(channel, filename);
    });
  };
  co_await ctx.blocking(std::move(remove));
  co_return json_answer(nlohmann::json{{"deleted", filename}, {"ok", true}});
}

Response serve_shot_file(BrokerContext& ctx, Request& req) {
  const std::string& channel = req.params.get("channel");
  const std::string& filename = req.params.get("filename");
  if (auto refused = long_channel_rejection(channel)) return std::move(*refused);
  if (!is_servable_shot_path(channel, filename)) {
    return text_answer(http::status::bad_request, "Invalid path");
  }
  // Opened here and sent by the connection from the descriptor: a file replaced or
  // removed meanwhile is still sent whole, as it was when opened.
  Result<OpenFile> file = open_regular_file_below(ctx.store->data_dir(), channel + "/" + filename);
  if (!file) return text_answer(http::status::not_found, "Image not found");
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, "image/png");
  res.set(http::field::cache_control, "no-cache");
  res.content_length(file->size());
  res.file = std::make_shared<const OpenFile>(std::move(file).value());
  return res;
}

void add_shot_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/api/shots", list_shots, Origins::any);
  router.add(http::verb::delete_, "/api/clear-log", clear_log);
  router.add(http::verb::delete_, "/api/clear-all", clear_all);
  router.add(http::verb::delete_, "/api/delete", delete_shot);
  router.add(http::verb::get, "/shots/{channel}/{filename}", serve_shot_file, Origins::any);
}
