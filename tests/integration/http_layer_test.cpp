// The HTTP layer in-process: the broker's router on a real socket, spoken to with a
// real HTTP client.

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "common/version.h"
#include "http/extract.h"
#include "http/http_listener.h"
#include "http/http_answers.h"
#include "broker/query_records.h"
#include "support/http_client.h"
#include "support/in_process_broker.h"
#include "support/raw_viewer.h"
#include "support/wait_until.h"
#include "support/ws_client.h"

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

const std::regex kStamped(R"(\d\d-\d\d \d\d:\d\d:\d\d (.*)\n)");

asio::awaitable<Response> throwing_handler(BrokerContext&, Request&) {
  throw std::runtime_error("handler failure");
  co_return empty_answer(http::status::ok);
}

// The same, for a row answered at once.
Response throwing_at_once(BrokerContext&, Request&) { throw std::runtime_error("handler failure"); }

// A route with a query record, answering the channel it names.
asio::awaitable<Response> channel_echo(BrokerContext&, Request& req) {
  auto query = extract_query<ChannelQuery>(req);
  if (!query) co_return query.take_rejection();
  co_return text_answer(http::status::ok, channel_or_default(query.value().channel));
}

// Answers after a pause, as handlers that wait for the blocking pools or outside tools do.
asio::awaitable<Response> waiting_handler(BrokerContext&, Request&) {
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await pause.async_wait(asio::use_awaitable);
  co_return text_answer(http::status::ok, "waited");
}

// Waits until the test lets one more of its kind go (`released` counts how many may), looking
// every few milliseconds on its own thread, then answers.
asio::awaitable<Response> held_handler(std::shared_ptr<std::atomic<int>> released) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    int left = released->load();
    if (left > 0 && released->compare_exchange_weak(left, left - 1)) break;
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return text_answer(http::status::ok, "held");
}

// Stands in for the viewer sessions: says which route it is, then closes.
asio::awaitable<void> naming_session(std::string prefix, WsConnection connection,
                                     PathParams params) {
  WsStream& ws = connection.stream;
  std::string text = prefix + params.get("channel");
  co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

// Says whether the session runs where its connection did: on the context of one network
// thread, in that thread, with its stream on the same executor (its reader and writer
// coroutines then need no strand). Then closes.
asio::awaitable<void> thread_session(WsConnection connection) {
  WsStream& ws = connection.stream;
  auto executor = co_await asio::this_coro::executor;
  const auto* own = executor.target<asio::io_context::executor_type>();
  const bool on_thread = own != nullptr && own->running_in_this_thread() &&
                         ws.get_executor() == executor;
  std::string text = on_thread ? "on its thread" : "elsewhere";
  co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

// The broker's routes and a few of the test's own.
void add_test_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/boom", throwing_handler);
  router.add(http::verb::get, "/boom-at-once", throwing_at_once);
  router.add(http::verb::get, "/echo-channel", channel_echo);
  router.add(http::verb::get, "/wait", waiting_handler);
  router.add_websocket("/test-ws/_all", [](BrokerContext&, WsConnection c, PathParams p) {
    return naming_session("all", std::move(c), std::move(p));
  });
  router.add_websocket("/test-ws-thread", [](BrokerContext&, WsConnection c, PathParams) {
    return thread_session(std::move(c));
  });
  router.add_websocket("/test-ws/{channel}", [](BrokerContext&, WsConnection c, PathParams p) {
    return naming_session("channel:", std::move(c), std::move(p));
  });
}

class HttpLayer : public ::testing::Test {
 protected:
  static HttpRequest make(http::verb method, std::string_view target, std::string body = {},
                          const char* content_type = nullptr) {
    return make_request(method, target, std::move(body), content_type ? content_type : "");
  }

  /// One exchange on a fresh connection.
  HttpReply send(HttpRequest req) {
    HttpClient client(broker_.port());
    return client.send(std::move(req));
  }

  // Writes raw bytes and reads everything the server sends until it closes.
  std::string raw(std::string_view bytes) { return raw_exchange(broker_.port(), bytes); }

  void expect_alive() {
    HttpReply res = send(make(http::verb::get, "/health"));
    EXPECT_EQ(res.result(), http::status::ok);
  }

  InProcessBroker broker_{add_test_routes};
};

struct GetCase {
  const char* name;
  http::verb method;
  const char* target;
  http::status status;
  const char* body;  // exact, or the beginning when `prefix`
  std::vector<std::pair<http::field, std::string>> headers;
  bool prefix = false;
};

TEST_F(HttpLayer, AnswersTheSmallRoutesAndTheRouterCases) {
  const char* text = "text/plain; charset=utf-8";
  const char* kBadRedirect =
      "Invalid channel name: a control character cannot be part of the viewer's address "
      "/log/{channel}/";
  const GetCase cases[] = {
      {"root redirects", http::verb::get, "/", http::status::temporary_redirect, "",
       {{http::field::location, "/log/"}}},
      {"log without slash is unknown", http::verb::get, "/log", http::status::not_found, "", {}},
      {"channel redirect", http::verb::get, "/log/demo", http::status::permanent_redirect, "",
       {{http::field::location, "/log/demo/"}}},
      {"decoded channel inserted unchanged", http::verb::get, "/log/a%20b",
       http::status::permanent_redirect, "", {{http::field::location, "/log/a b/"}}},
      {"line feed cannot be a header value", http::verb::get, "/log/a%0Ab",
       http::status::bad_request, kBadRedirect, {{http::field::content_type, text}}},
      {"no header smuggled through a redirect", http::verb::get, "/log/a%0d%0aSet-Cookie:%20x=1",
       http::status::bad_request, kBadRedirect, {{http::field::set_cookie, ""}}},
      {"nor a NUL", http::verb::get, "/log/a%00", http::status::bad_request, kBadRedirect, {}},
      {"non UTF-8 parameter", http::verb::get, "/log/%FF", http::status::bad_request,
       "Invalid URL", {{http::field::content_type, text}}, true},
      {"trailing slash matters", http::verb::get, "/health/", http::status::not_found, "", {}},
      {"wrong method", http::verb::delete_, "/health", http::status::method_not_allowed, "",
       {{http::field::allow, "GET,HEAD"}}},
      {"plain OPTIONS", http::verb::options, "/api/log", http::status::method_not_allowed, "",
       {{http::field::allow, "POST"}}},
      {"GET on a POST route", http::verb::get, "/api/log", http::status::method_not_allowed, "",
       {{http::field::allow, "POST"}}},
      {"query ignored by routing", http::verb::get, "/?x=1", http::status::temporary_redirect,
       "", {{http::field::location, "/log/"}}},
      {"query channel absent", http::verb::get, "/echo-channel", http::status::ok, "default", {}},
      {"query channel empty", http::verb::get, "/echo-channel?channel=&x=1", http::status::ok, "",
       {}},
      {"query channel decoded", http::verb::get, "/echo-channel?channel=a+b%21", http::status::ok,
       "a b!", {}},
      {"query field repeated", http::verb::get, "/echo-channel?channel=a&channel=b",
       http::status::bad_request,
       "Failed to deserialize query string: duplicate field `channel`",
       {{http::field::content_type, text}}},
      {"websocket route without upgrade", http::verb::get, "/ws/demo", http::status::bad_request,
       "", {{http::field::content_type, text}}, true},
  };
  for (const auto& c : cases) {
    HttpReply res = send(make(c.method, c.target));
    EXPECT_EQ(res.result(), c.status) << c.name;
    if (c.prefix) {
      EXPECT_EQ(res.body().rfind(c.body, 0), 0u) << c.name << ": " << res.body();
    } else {
      EXPECT_EQ(res.body(), c.body) << c.name;
    }
    EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << c.name;
    for (const auto& [field, value] : c.headers) EXPECT_EQ(res[field], value) << c.name;
  }
}

TEST_F(HttpLayer, ServesThePromptAndItsHeadersOnHead) {
  HttpReply get = send(make(http::verb::get, "/prompt"));
  EXPECT_EQ(get.result(), http::status::ok);
  EXPECT_EQ(get[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(get.body().size(), 1081u);

  std::string head = raw("HEAD /prompt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 1081\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body after the headers";
}

TEST_F(HttpLayer, AnswersPreflightsItself) {
  for (const char* target : {"/api/shots", "/health", "/nowhere"}) {
    HttpRequest req = make(http::verb::options, target);
    req.set(http::field::origin, "http://example.test");
    req.set(http::field::access_control_request_method, "POST");
    HttpReply res = send(std::move(req));
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res.body(), "") << target;
    EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << target;
    EXPECT_EQ(res[http::field::access_control_allow_methods], "GET,POST,DELETE,OPTIONS");
    EXPECT_EQ(res[http::field::access_control_allow_headers], "content-type");
    EXPECT_EQ(res[http::field::vary],
              "origin, access-control-request-method, access-control-request-headers");
    EXPECT_EQ(res.count(http::field::access_control_allow_credentials), 0u);
    EXPECT_EQ(res.count(http::field::access_control_max_age), 0u);
  }
}

TEST_F(HttpLayer, ReportsHealthMembersInOrder) {
  std::string data_dir = (broker_.root() / "data").string();
  HttpReply empty = send(make(http::verb::get, "/health"));
  EXPECT_EQ(empty[http::field::content_type], "application/json");
  EXPECT_EQ(empty.body(), R"({"ok":true,"version":")" + std::string(VISTREL_VERSION) + R"(","port":)" +
                              std::to_string(broker_.port()) +
                              R"(,"data_dir":")" + data_dir + R"(","channels":[]})");

  (void)broker_.store().subscribe_channel("read-captures");
  HttpReply one = send(make(http::verb::get, "/health"));
  EXPECT_TRUE(one.body().ends_with(R"("channels":["read-captures"]})")) << one.body();
}

// One keep-alive connection is served by one thread: each answer there must follow the
// channels as they come and go, whatever that thread answered before.
TEST_F(HttpLayer, HealthFollowsTheChannelsOnOneConnection) {
  AppState& store = broker_.store();
  auto shot_in = [&store](const char* channel) {
    PendingShot shot;
    shot.channel = channel;
    shot.entry.filename = "a.png";
    shot.entry.description = "a shot";
    shot.entry.source = "cli";
    shot.png = "\x89PNG\r\n\x1a\nstand-in";
    ASSERT_TRUE(store.add_entry(std::move(shot)).ok());
  };
  std::optional<BroadcastReceiver<EntryEvent>> watching;
  // Enough channels that the answer is longer than a thread keeps.
  std::vector<std::string> many;
  std::string many_listed = "[";
  for (int i = 0; i < 200; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "long-channel-name-number-%03d", i);
    many.emplace_back(name);
    many_listed += "\"" + many.back() + "\",";
  }
  many_listed += R"("old"])";
  struct Step {
    const char* name;
    std::function<void()> change;
    std::string channels;
  } steps[] = {
      {"none yet", [] {}, R"([])"},
      {"a viewer's channel", [&] { watching = store.subscribe_channel("seen"); }, R"(["seen"])"},
      {"a shot's channel", [&] { shot_in("shots"); }, R"(["seen","shots"])"},
      {"another shot in it", [&] { shot_in("shots"); }, R"(["seen","shots"])"},
      {"the viewer left", [&] { watching.reset(); store.forget_unwatched_channel("seen"); },
       R"(["shots"])"},
      {"recovered", [&] { store.insert_channel("old", Channel{}); }, R"(["old","shots"])"},
      {"pruned", [&] { store.remove_channel("shots"); }, R"(["old"])"},
      {"many", [&] { for (const auto& name : many) store.insert_channel(name, Channel{}); }, many_listed},
      {"many, asked again", [] {}, many_listed},
      {"few again", [&] { for (const auto& name : many) store.remove_channel(name); }, R"(["old"])"},
      {"few, asked again", [] {}, R"(["old"])"},
  };
  HttpClient client(broker_.port());
  for (const Step& step : steps) {
    step.change();
    HttpReply res = client.send(make(http::verb::get, "/health"));
    EXPECT_TRUE(res.body().ends_with(std::string(R"("channels":)") + step.channels + "}"))
        << step.name << ": " << res.body();
  }
}

struct LogCase {
  const char* name;
  std::string body;
  const char* content_type;
  http::status status;
  const char* answer;  // exact, or the beginning when `prefix`
  std::optional<std::string> printed;
  bool prefix = false;
};

TEST_F(HttpLayer, LogsLinesAndRefusesBadBodies) {
  const char* json = "application/json";
  const LogCase cases[] = {
      {"CR LF become two blanks", R"({"line":"a\r\nb"})", json, http::status::ok,
       R"({"ok":true})", "a  b"},
      {"other members ignored", R"({"level":"x","line":"hello"})", json, http::status::ok,
       R"({"ok":true})", "hello"},
      {"array form", R"(["from array"])", json, http::status::ok, R"({"ok":true})", "from array"},
      {"JSON subtype", R"({"line":"p"})", "application/problem+json", http::status::ok,
       R"({"ok":true})", "p"},
      {"cut before a straddling character", "{\"line\":\"" + std::string(299, 'a') + "\xE2\x98\x83\"}",
       json, http::status::ok, R"({"ok":true})", std::string(299, 'a')},
      {"300 bytes printed whole", "{\"line\":\"" + std::string(300, 'b') + "\"}", json,
       http::status::ok, R"({"ok":true})", std::string(300, 'b')},
      {"no content type", R"({"line":"x"})", nullptr, http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`", {}},
      {"text content type", R"({"line":"x"})", "text/plain", http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`", {}},
      {"missing line", "{}", json, http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: missing field `line`", {}},
      {"duplicate line", R"({"line":"a","line":"b"})", json, http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: duplicate field `line`", {}},
      {"wrong shape names the record", R"("text")", json, http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: invalid type: string "
       "\"text\", expected struct LogRequest",
       {}},
      {"not JSON", "{", json, http::status::bad_request, "Failed to parse the request body as JSON: ",
       {}, true},
      {"empty body", "", json, http::status::bad_request,
       "Failed to parse the request body as JSON: ", {}, true},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    HttpReply res = send(make(http::verb::post, "/api/log", c.body, c.content_type));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res.result(), c.status) << c.name;
    if (c.prefix) {
      EXPECT_EQ(res.body().rfind(c.answer, 0), 0u) << c.name << ": " << res.body();
      EXPECT_GT(res.body().size(), std::string_view(c.answer).size()) << c.name << ": no detail";
    } else {
      EXPECT_EQ(res.body(), c.answer) << c.name;
    }
    if (c.status == http::status::ok) {
      EXPECT_EQ(res[http::field::content_type], "application/json") << c.name;
    } else {
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << c.name;
    }
    std::smatch m;
    if (c.printed) {
      ASSERT_TRUE(std::regex_match(out, m, kStamped)) << c.name << ": " << out;
      EXPECT_EQ(m[1].str(), *c.printed) << c.name;
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
  }
}

TEST_F(HttpLayer, LimitsBodiesToFiftyMebibytes) {
  const std::size_t limit = 52'428'800;
  std::string over(limit + 1, 'x');

  HttpReply refused = send(make(http::verb::post, "/api/log", over, "application/json"));
  EXPECT_EQ(refused.result(), http::status::payload_too_large);
  EXPECT_EQ(refused.body().rfind("Failed to buffer the request body", 0), 0u) << refused.body();

  // The content type is checked first, and a route that reads no body is not affected.
  EXPECT_EQ(send(make(http::verb::post, "/api/log", over)).result(),
            http::status::unsupported_media_type);
  EXPECT_EQ(send(make(http::verb::get, "/health", over)).result(), http::status::ok);

  // A chunked body is stopped at the limit as well.
  {
    HttpRequest req = make(http::verb::post, "/api/log", over, "application/json");
    req.chunked(true);
    HttpReply res = send(std::move(req));
    EXPECT_EQ(res.result(), http::status::payload_too_large);
  }

  // Exactly the limit is read.
  std::string exact = "{\"line\":\"" + std::string(limit - 11, 'y') + "\"}";
  ASSERT_EQ(exact.size(), limit);
  testing::internal::CaptureStdout();
  HttpReply taken = send(make(http::verb::post, "/api/log", exact, "application/json"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(taken.result(), http::status::ok);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, kStamped));
  EXPECT_EQ(m[1].str(), std::string(300, 'y'));
}

TEST_F(HttpLayer, KeepsConnectionsAlive) {
  HttpClient client(broker_.port());
  testing::internal::CaptureStdout();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.send(make(http::verb::get, "/health")).result(), http::status::ok);
    EXPECT_EQ(client.send(make(http::verb::post, "/api/log", R"({"line":"k"})",
                                    "application/json"))
                  .result(),
              http::status::ok);
    EXPECT_EQ(client.send(make(http::verb::get, "/nowhere")).result(),
              http::status::not_found);
    EXPECT_EQ(client.send(make(http::verb::head, "/prompt")).result(), http::status::ok);
    EXPECT_EQ(client.send(make(http::verb::get, "/prompt")).body().size(), 1081u);
  }
  testing::internal::GetCapturedStdout();

  // A client that sends "Expect: 100-continue" is told to go on before the body is read.
  testing::internal::CaptureStdout();
  std::string out = raw(
      "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 12\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n{\"line\":\"c\"}");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << out;
  EXPECT_TRUE(std::regex_match(printed, kStamped)) << printed;

  // HTTP/1.0 without keep-alive is closed after the answer.
  std::string old = raw("GET /health HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << old;
}

// Requests on one connection, however their bytes arrive: together, in pieces, or while
// the handler before them still waits. Each is answered in turn; none is left waiting for
// bytes that have already come.
TEST_F(HttpLayer, AnswersRequestsHoweverTheirBytesArrive) {
  const std::string health = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string wait = "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string log_head =
      "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 12\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // written about 20 ms apart
    std::size_t answers;
  } cases[] = {
      {"all in one write", {health + wait + health + last}, 4},
      {"sent while the handler before waits", {wait, health, wait + health, last}, 5},
      {"a head in pieces", {"GET /hea", "lth HTTP/1.1\r\nHo", "st: x\r\n\r\n", last}, 2},
      {"a body in pieces", {log_head + "{\"li", "ne\":\"p\"}", last}, 2},
      {"the next head before the body ends", {log_head + "{\"line\":", "\"p\"}" + last}, 2},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), broker_.port()));
    for (const std::string& piece : c.pieces) {
      asio::write(socket, asio::buffer(piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string got;
    char chunk[4096];
    for (;;) {
      pollfd ready{socket.native_handle(), POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) break;  // an answer that never comes
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      got.append(chunk, n);
      if (ec) break;
    }
    testing::internal::GetCapturedStdout();
    std::size_t answers = 0;
    for (std::size_t at = got.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
         at = got.find("HTTP/1.1 200 OK\r\n", at + 1)) {
      ++answers;
    }
    EXPECT_EQ(answers, c.answers) << c.name << ":\n" << got;
    EXPECT_TRUE(got.ends_with("\"channels\":[]}")) << c.name << ": the last answer is missing";
  }
}

// An answer many times what the socket buffers hold is sent whole, however slowly its
// client reads: the sender waits for room rather than failing or dropping the rest.
TEST_F(HttpLayer, SendsAnswersLargerThanTheSocketBuffersWhole) {
  for (int i = 0; i < 40; ++i) {
    PendingShot shot;
    shot.channel = "big";
    shot.entry.filename = "s" + std::to_string(i) + ".png";
    shot.entry.description = std::string(128 * 1024, static_cast<char>('a' + i % 26));
    shot.entry.source = "cli";
    shot.png = "\x89PNG\r\n\x1a\nstand-in";
    ASSERT_TRUE(broker_.store().add_entry(std::move(shot)).ok());
  }
  const HttpReply whole = send(make(http::verb::get, "/api/shots?channel=big"));
  ASSERT_EQ(whole.result(), http::status::ok);
  ASSERT_GT(whole.body().size(), 40u * 128 * 1024);

  // A client with a small receive window that reads in small steps.
  asio::io_context io;
  tcp::socket slow(io);
  slow.open(tcp::v4());
  slow.set_option(asio::socket_base::receive_buffer_size(4096));
  slow.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), broker_.port()));
  asio::write(slow, asio::buffer(std::string_view(
                        "GET /api/shots?channel=big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::string got;
  char chunk[1024];
  boost::system::error_code ec;
  while (!ec) got.append(chunk, slow.read_some(asio::buffer(chunk), ec));
  EXPECT_EQ(ec, asio::error::eof);
  const std::size_t end_of_head = got.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(whole.body().size()) + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(got.substr(end_of_head + 4) == whole.body()) << "the slow client's body differs";
}

// A chunked POST to /api/log whose last chunk is followed by `trailer` (field lines).
std::string chunked_log(const std::string& trailer) {
  return "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\nc\r\n{\"line\":\"t\"}\r\n0\r\n" +
         trailer + "\r\n";
}

std::string many_fields(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  return lines;
}

TEST_F(HttpLayer, SurvivesGarbage) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer_begins;  // "" when the server may just close
  } cases[] = {
      {"binary noise", std::string("\x00\x01\x02\xff\xfe garbage\r\n\r\n", 17), "HTTP/1.1 400"},
      {"bad request line", "GET\r\n\r\n", "HTTP/1.1 400"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", "HTTP/1.1 400"},
      {"bad content length", "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
       "HTTP/1.1 400"},
      {"bad chunk", "POST /api/log HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400"},
      {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"truncated body", "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"li", ""},
      {"truncated head", "GET /heal", ""},
      {"nothing at all", "", ""},
      {"trailer field of 64 KiB", chunked_log("X-T: " + std::string(65'536, 't') + "\r\n"),
       "HTTP/1.1 431"},
      {"trailer name of 64 KiB", chunked_log(std::string(65'536, 'n') + ": v\r\n"),
       "HTTP/1.1 431"},
      {"trailer of many small fields", chunked_log(many_fields(20'000)), "HTTP/1.1 431"},
      {"chunk line without end", "POST /api/log HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1" +
                                     std::string(200'000, ';'),
       "HTTP/1.1 431"},
      {"chunked and a length", "POST /api/log HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                               "Content-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    std::string out = raw(c.bytes);
    if (*c.answer_begins) {
      EXPECT_EQ(out.rfind(c.answer_begins, 0), 0u) << c.name << ": " << out;
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
    expect_alive();
  }
}

TEST_F(HttpLayer, AnHttp11HeadNamesExactlyOneHost) {
  const char* const one_host = "Bad request: an HTTP/1.1 request names its host in exactly one Host field";
  const struct {
    const char* name;
    std::string head;
    const char* answer_begins;
    const char* reason = nullptr;  // the refusal's text
  } cases[] = {
      {"one Host", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 200"},
      {"no Host", "GET /health HTTP/1.1\r\n", "HTTP/1.1 400", one_host},
      {"two Hosts", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 400",
       one_host},
      {"a foreign Host hidden before the own one",
       "POST /api/log HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
       "Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"line\":\"x\"}",
       "HTTP/1.1 400", one_host},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n", "HTTP/1.0 200"},
      {"HTTP/1.0 with two Hosts", "GET /health HTTP/1.0\r\nHost: a\r\nHost: b\r\n", "HTTP/1.0 400",
       "Bad request: a request names its host in one Host field at most"},
  };
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    const std::string request = c.head.find("\r\n\r\n") == std::string::npos
                                    ? c.head + "Connection: close\r\n\r\n"
                                    : c.head;
    const std::string out = raw(request);
    EXPECT_EQ(out.rfind(c.answer_begins, 0), 0u) << c.name << ": " << out;
    if (c.reason != nullptr) {
      EXPECT_TRUE(out.ends_with(std::string("\r\n\r\n") + c.reason)) << c.name << ": " << out;
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the refused line was never posted";
}

TEST_F(HttpLayer, RefusesTransferCodingsItCannotFrame) {
  // The body of a refused request must never be read as a request of its own.
  const std::string smuggled =
      "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 19\r\n\r\n{\"line\":\"smuggled\"}";
  const struct {
    const char* name;
    std::string fields;
  } cases[] = {
      {"gzip alone", "Transfer-Encoding: gzip\r\n"},
      {"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n"},
      {"chunked before gzip", "Transfer-Encoding: chunked, gzip\r\n"},
      {"two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"},
      {"unknown word", "Transfer-Encoding: identity\r\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    std::string out = raw("POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                          c.fields + "\r\n" + smuggled);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.name << ": " << out;
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << c.name << ": a second answer";
    EXPECT_EQ(printed, "") << c.name;
  }

  // Chunked alone, in any letter case and with a trailer, is read as before.
  testing::internal::CaptureStdout();
  std::string out = raw(
      "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding:  Chunked \r\nConnection: close\r\n\r\n"
      "c\r\n{\"line\":\"k\"}\r\n0\r\nX-Sum: 1\r\n\r\n");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(printed, m, kStamped)) << printed;
  EXPECT_EQ(m[1].str(), "k");
}

TEST_F(HttpLayer, HandlerThatThrowsAnswers500AndSaysSo) {
  // A handler that runs as a coroutine, and one that answers at once.
  for (const std::string path : {"/boom", "/boom-at-once"}) {
    HttpClient client(broker_.port());
    testing::internal::CaptureStdout();
    HttpReply res = client.send(make(http::verb::get, path));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res.result(), http::status::internal_server_error) << path;
    EXPECT_EQ(res.body(), "Internal Server Error") << path;
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << path;
    EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << path;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(printed, m, kStamped)) << "one console line: " << printed;
    EXPECT_EQ(m[1].str(), "ERROR: GET " + path + " failed: handler failure");
    // The connection goes on.
    EXPECT_EQ(client.send(make(http::verb::get, "/health")).result(), http::status::ok) << path;
  }
}

// A plain socket connected to the broker of `port`.
tcp::socket connect_to(asio::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

// What the peer sends within `wait` (until it closes, at the latest).
struct Arrival {
  std::string bytes;
  bool closed = false;
};
Arrival arrivals(tcp::socket& socket, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  socket.non_blocking(true);
  Arrival got;
  char chunk[4096];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    got.bytes.append(chunk, n);
    if (ec && ec != asio::error::would_block) {
      got.closed = true;
      break;
    }
    if (ec != asio::error::would_block) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{socket.native_handle(), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
  }
  socket.non_blocking(false);
  return got;
}

// Waits until the broker's connections are in the phases `wanted` counts.
bool broker_waits(const InProcessBroker& broker, ConnectionDeadlines::Census wanted) {
  return wait_until([&] { return broker.connections().census() == wanted; });
}

// A request whose head went out whole and whose body has only begun: the broker is busy
// reading it. `finish_body` sends the rest.
constexpr std::string_view kBodyBegun =
    "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
    "Connection: close\r\n\r\n{\"line\"";
void finish_body(tcp::socket& socket) {
  asio::write(socket, asio::buffer(std::string_view(":\"x\"}")));
}

// A request head sent halfway, as a client that stalls would leave it.
constexpr std::string_view kHalfHead = "GET / HTTP/1.1\r\n";

// The broker with room for three connections serving requests and two viewer sessions,
// spoken to over plain sockets. Heads may take a minute: no deadline ends one here. Its
// "/hold" handler waits until the test lets it go.
class CappedServer : public ::testing::Test {
 protected:
  ~CappedServer() override { release_held(1'000); }

  tcp::socket connect() { return connect_to(client_io_, broker_.port()); }
  tcp::socket send_new(std::string_view bytes) {
    tcp::socket socket = connect();
    asio::write(socket, asio::buffer(bytes));
    return socket;
  }
  // Lets `n` more "/hold" handlers answer.
  void release_held(int n) { *released_ += n; }

  std::shared_ptr<std::atomic<int>> released_ = std::make_shared<std::atomic<int>>(0);
  InProcessBroker broker_{[released = released_](Router<BrokerContext>& router) {
                            add_test_routes(router);
                            router.add(http::verb::get, "/hold", [released](BrokerContext&, Request&) {
                              return held_handler(released);
                            });
                          },
                          {.limits = {.requests = 3, .sessions = 2, .head_timeout = 1min}}};
  asio::io_context client_io_;
};

TEST_F(CappedServer, ClosesTheLongestIdleConnectionToMakeRoom) {
  std::vector<tcp::socket> idle;
  for (std::size_t i = 0; i < 3; ++i) {
    idle.push_back(connect());
    // Each waits for its head before the next comes: a clear order of idleness.
    ASSERT_TRUE(broker_waits(broker_, {.idle = i + 1}));
  }
  EXPECT_EQ(http_get(broker_.port(), "/health").result(), http::status::ok);
  EXPECT_TRUE(arrivals(idle[0], std::chrono::seconds(2)).closed) << "the oldest idle one goes";
  EXPECT_FALSE(arrivals(idle[2], std::chrono::milliseconds(100)).closed) << "the newest stays";
}

TEST(ConnectionFloods, IdleConnectionsThenTheSlowestRequestsAreClosedToMakeRoom) {
  // Each stalled connection sends the same bytes, one after the other: the earlier has moved
  // them over a longer time (or, in the same tick of the coarse clock, came first).
  const struct {
    const char* name;
    std::string_view stalled;  // what each stalled connection sent
    bool with_idle;            // an idle connection, older than the rest, fills one slot
    int closed;                // which stalled one goes for the new connection (-1: none)
  } cases[] = {
      {"an idle one before half-sent heads", kHalfHead, true, -1},
      {"an idle one before bodies begun", kBodyBegun, true, -1},
      {"the slowest of three half-sent heads", kHalfHead, false, 0},
      {"the slowest of three bodies begun", kBodyBegun, false, 0},
  };
  for (const auto& c : cases) {
    InProcessBroker broker{add_test_routes, {.limits = {.requests = 3,
                                                         .sessions = 2,
                                                         .head_timeout = 1min,
                                                         .body_stall_timeout = 1min}}};
    asio::io_context io;
    std::optional<tcp::socket> idle;
    if (c.with_idle) {
      idle.emplace(connect_to(io, broker.port()));
      ASSERT_TRUE(broker_waits(broker, {.idle = 1})) << c.name;
    }
    std::vector<tcp::socket> stalled;
    for (std::size_t i = 0; stalled.size() + (c.with_idle ? 1 : 0) < 3; ++i) {
      stalled.push_back(connect_to(io, broker.port()));
      asio::write(stalled.back(), asio::buffer(c.stalled));
      ASSERT_TRUE(broker_waits(broker, {.idle = c.with_idle ? 1u : 0u, .requests = i + 1})) << c.name;
    }
    const HttpReply health =
        http_request(broker.port(), http::verb::get, "/health", {}, {}, std::chrono::seconds(5));
    EXPECT_EQ(health.result(), http::status::ok) << c.name << ": " << health.error;
    if (idle) {
      EXPECT_TRUE(arrivals(*idle, std::chrono::seconds(2)).closed) << c.name << ": the idle one goes";
    }
    for (int i = 0; i < static_cast<int>(stalled.size()); ++i) {
      const bool gone = i == c.closed;
      EXPECT_EQ(arrivals(stalled[static_cast<std::size_t>(i)], gone ? std::chrono::seconds(2) : 0ms).closed, gone)
          << c.name << ": stalled connection " << i;
    }
  }
}

TEST_F(CappedServer, NewConnectionsWaitWhileAllAreBusy) {
  // Each busy connection waits in its handler, as one that runs an outside tool does.
  std::vector<tcp::socket> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(send_new("GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  }
  ASSERT_TRUE(broker_waits(broker_, {.busy = 3}));
  tcp::socket waiting = send_new("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  Arrival early = arrivals(waiting, std::chrono::milliseconds(300));
  EXPECT_EQ(early.bytes, "") << "answered although no slot was free";
  EXPECT_FALSE(early.closed);

  // One handler ends; the waiting connection is taken and answered.
  release_held(1);
  Arrival late = arrivals(waiting, std::chrono::seconds(5));
  EXPECT_EQ(late.bytes.rfind("HTTP/1.1 200 OK", 0), 0u) << late.bytes;
  std::size_t answered = 0;
  for (tcp::socket& socket : busy) {
    const Arrival got = arrivals(socket, 0ms);
    if (got.bytes.empty()) {
      EXPECT_FALSE(got.closed) << "busy ones are kept";
    } else {
      ++answered;
      EXPECT_EQ(got.bytes.rfind("HTTP/1.1 200 OK", 0), 0u) << got.bytes;
    }
  }
  EXPECT_LE(answered, 1u);
  release_held(2);
}

TEST_F(CappedServer, ViewerSessionsHaveACapOfTheirOwn) {
  std::vector<std::unique_ptr<TestViewer>> viewers;
  for (int i = 0; i < 2; ++i) {
    viewers.push_back(std::make_unique<TestViewer>(broker_.port()));
    ASSERT_EQ(viewers.back()->handshake("/ws/_all"), 101u);
    ASSERT_TRUE(viewers.back()->read()) << "welcome";
  }
  // Beyond its cap a viewer is refused; those connected stay.
  TestViewer refused(broker_.port());
  EXPECT_EQ(refused.handshake("/ws/_all"), 503u);
  for (auto& viewer : viewers) viewer->send_text(R"({"type":"vis","visible":true})");
  EXPECT_EQ(broker_.store().viewers_for("demo").size(), 2u) << "both still connected";

  // The sessions hold none of the three request slots: three requests are served at once.
  std::vector<tcp::socket> busy;
  for (int i = 0; i < 3; ++i) busy.push_back(send_new(kBodyBegun));
  for (auto& socket : busy) finish_body(socket);
  for (auto& socket : busy) {
    Arrival answer = arrivals(socket, std::chrono::seconds(5));
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.bytes;
  }

  // A viewer that leaves makes room for the next.
  viewers.front()->close();
  EXPECT_TRUE(wait_until([&] {
    TestViewer next(broker_.port());
    return next.handshake("/ws/_all") == 101u;
  }));
}

TEST(ConnectionFloods, AStalledHeadIsClosedAfterItsDeadline) {
  InProcessBroker broker({}, {.limits = {.requests = 20, .sessions = 10, .head_timeout = 300ms}});
  asio::io_context io;
  tcp::socket idle = connect_to(io, broker.port());
  tcp::socket half = connect_to(io, broker.port());
  asio::write(half, asio::buffer(kHalfHead));
  EXPECT_TRUE(arrivals(half, std::chrono::seconds(10)).closed) << "the stalled head goes";
  EXPECT_FALSE(arrivals(idle, std::chrono::milliseconds(0)).closed)
      << "a connection that has sent nothing waits for its head as long as ever";
  // A head that arrives whole in pieces within its time is answered.
  tcp::socket pieces = connect_to(io, broker.port());
  asio::write(pieces, asio::buffer(std::string_view("GET /health HTTP/1.1\r\n")));
  ASSERT_TRUE(broker_waits(broker, {.idle = 1, .requests = 1})) << "the first piece is read on its own";
  asio::write(pieces, asio::buffer(std::string_view("Host: x\r\nConnection: close\r\n\r\n")));
  Arrival answer = arrivals(pieces, std::chrono::seconds(5));
  EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.bytes;
}

TEST(ConnectionFloods, ABodyThatStopsArrivingIsAnswered408) {
  const struct {
    const char* name;
    std::chrono::milliseconds stall, total;  // the body's deadlines
    int bytes;                               // sent one by one, 100 ms apart, after the head
    const char* answer_begins;
  } cases[] = {
      {"no byte within the stall time", 300ms, 1min, 0, "HTTP/1.1 408 Request Timeout\r\n"},
      {"bytes that trickle past the total time", 2s, 600ms, 40, "HTTP/1.1 408 Request Timeout\r\n"},
      {"bytes that come in time", 2s, 1min, 12, "HTTP/1.1 200 OK\r\n"},
  };
  const std::string_view head =
      "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
      "Connection: close\r\n\r\n";
  const std::string_view body = "{\"line\":\"x\"}";
  for (const auto& c : cases) {
    InProcessBroker broker({}, {.limits = {.requests = 20,
                                           .sessions = 10,
                                           .head_timeout = 1min,
                                           .body_stall_timeout = c.stall,
                                           .body_timeout = c.total}});
    asio::io_context io;
    tcp::socket socket = connect_to(io, broker.port());
    const auto began = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    asio::write(socket, asio::buffer(head));
    Arrival answer;
    for (int i = 0; i < c.bytes && answer.bytes.empty(); ++i) {
      boost::system::error_code ec;
      // A trickle past the length is the next request's; the body itself is 12 bytes.
      asio::write(socket, asio::buffer(i < 12 ? body.substr(static_cast<std::size_t>(i), 1) : " "), ec);
      answer = arrivals(socket, 100ms);
    }
    Arrival rest = arrivals(socket, 10s);
    answer.bytes += rest.bytes;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer.bytes.rfind(c.answer_begins, 0), 0u) << c.name << ": " << answer.bytes;
    if (answer.bytes.starts_with("HTTP/1.1 408")) {
      EXPECT_TRUE(answer.bytes.ends_with("Request Timeout: the request body did not arrive in time"))
          << c.name << ": " << answer.bytes;
      EXPECT_TRUE(rest.closed) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::max(c.stall, c.total) + 5s) << c.name;
    }
    EXPECT_EQ(http_get(broker.port(), "/health").result(), http::status::ok) << c.name;
  }
}

// What a client that sends its whole request before it reads, as most HTTP libraries do,
// gets: whether every byte went out, and then what came back until the end.
struct SentWhole {
  bool sent = false;
  std::string failure;  // why a send failed
  std::string answer;
};
SentWhole send_whole_then_read(std::uint16_t port, std::string_view head, std::size_t body_bytes,
                               std::chrono::milliseconds trickle) {
  asio::io_context io;
  tcp::socket socket = connect_to(io, port);
  SentWhole got;
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(head), ec);
  // The first bytes of the body a few at a time for `trickle`, then the rest at once.
  const std::string chunk(64 * 1024, ' ');
  std::size_t left = body_bytes;
  for (const auto until = std::chrono::steady_clock::now() + trickle;
       !ec && left > 0 && std::chrono::steady_clock::now() < until; --left) {
    asio::write(socket, asio::buffer(chunk.data(), 1), ec);
    std::this_thread::sleep_for(20ms);
  }
  while (!ec && left > 0) {
    const std::size_t step = std::min(left, chunk.size());
    asio::write(socket, asio::buffer(chunk.data(), step), ec);
    left -= step;
  }
  got.sent = !ec;
  if (ec) got.failure = ec.message();
  const Arrival rest = arrivals(socket, 10s);
  got.answer = rest.bytes;
  return got;
}

TEST(ConnectionFloods, ARefusedClientStillSendingReadsItsAnswer) {
  // Each client goes on sending its body after the broker has refused it: it must be able
  // to send it all, and then read its answer, not a reset.
  const std::string json_post = "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string head;
    std::size_t body_bytes;
    InProcessServing serving;
    std::chrono::milliseconds trickle;
    const char* answer_begins;
  } cases[] = {
      {"another site's page posting 8 MB",
       json_post + "Origin: https://evil.example\r\nContent-Length: 8000000\r\n\r\n", 8'000'000, {}, 0ms,
       "HTTP/1.1 403 Forbidden\r\n"},
      {"an upgrade with a 4 MB body", upgrade_request("/ws/_all", "Content-Length: 4000000\r\n"), 4'000'000,
       {}, 0ms, "HTTP/1.1 400 Bad Request\r\n"},
      {"a body past the largest", json_post + "Content-Length: 60000000\r\n\r\n", 60'000'000, {}, 0ms,
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {"a body beyond what the budget has left", json_post + "Content-Length: 4000000\r\n\r\n", 4'000'000,
       {.body_budget = 1 << 20}, 0ms, "HTTP/1.1 503 Service Unavailable\r\n"},
      {"a body in malformed chunks",
       json_post + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"line\":\"xxxxxx\"}\r\nzz\r\n", 4'000'000, {}, 0ms,
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a body that takes longer than its time", json_post + "Content-Length: 2000000\r\n\r\n", 2'000'000,
       {.limits = {.body_timeout = 300ms}}, 600ms, "HTTP/1.1 408 Request Timeout\r\n"},
  };
  for (const auto& c : cases) {
    InProcessBroker broker({}, c.serving);
    testing::internal::CaptureStdout();
    const SentWhole got = send_whole_then_read(broker.port(), c.head, c.body_bytes, c.trickle);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(got.sent) << c.name << ": " << got.failure;
    EXPECT_EQ(got.answer.rfind(c.answer_begins, 0), 0u) << c.name << ": " << got.answer.substr(0, 200);
    EXPECT_EQ(http_get(broker.port(), "/health").result(), http::status::ok) << c.name;
  }
}

TEST_F(HttpLayer, RefusesUpgradesThatCarryABody) {
  const struct {
    const char* name;
    const char* framing;  // the body's header field; none of its bytes is sent
  } cases[] = {
      {"a length", "Content-Length: 52428800\r\n"},
      {"chunks", "Transfer-Encoding: chunked\r\n"},
  };
  for (const auto& c : cases) {
    const std::string out = raw(upgrade_request("/ws/_all", c.framing));
    EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << c.name << ": " << out;
    EXPECT_TRUE(out.ends_with("Bad request: a WebSocket upgrade request carries no body")) << c.name << ": " << out;
  }
  EXPECT_TRUE(broker_.store().viewers_for("_all").empty());
  expect_alive();
}

TEST_F(HttpLayer, UpgradesWebSocketRoutes) {
  struct Case {
    const char* name;
    const char* target;
    const char* first_message;
  } cases[] = {
      {"literal preferred", "/test-ws/_all", "all"},
      {"parameter decoded", "/test-ws/a%20b", "channel:a b"},
      {"session on its connection's thread", "/test-ws-thread", "on its thread"},
  };
  for (const auto& c : cases) {
    TestViewer ws(broker_.port());
    EXPECT_EQ(ws.handshake(c.target), 101u) << c.name;
    EXPECT_EQ(ws.upgrade()[http::field::access_control_allow_origin], "*") << c.name;
    EXPECT_EQ(ws.read(), c.first_message) << c.name;
  }
  expect_alive();
}

}  // namespace
