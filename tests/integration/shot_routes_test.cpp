// The shot and channel-content routes over real HTTP: listing, the shot files, the three
// deletions, and names that would leave the channel's directory.

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "store/entry_json.h"
#include "support/in_process_broker.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

class ShotRoutes : public ::testing::Test {
 protected:
  InProcessBroker server_;
};

TEST_F(ShotRoutes, ListsEntriesInDeclarationOrderOldestFirst) {
  Entry a = server_.add_shot("default", "a.png");
  Entry b = server_.add_shot("default", "b.png");
  server_.add_shot("other", "c.png");

  auto reply = server_.get("/api/shots");
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply.body(), "[" + entry_to_record_json(a) + "," + entry_to_record_json(b) + "]");
  EXPECT_EQ(reply.body().rfind("[{\"id\":1,\"timestamp\":", 0), 0u) << reply.body();

  EXPECT_EQ(reply_json(server_.get("/api/shots?channel=other")).size(), 1u);
}

TEST_F(ShotRoutes, ListingAnUnknownChannelCreatesNothing) {
  auto reply = server_.get("/api/shots?channel=never");
  EXPECT_EQ(reply.body(), "[]");
  EXPECT_TRUE(server_.store().channel_names().empty());
  EXPECT_FALSE(fs::exists(server_.data_dir() / "never"));
}

TEST_F(ShotRoutes, ClearLogForgetsEntriesKeepsFilesAndNumbering) {
  server_.add_shot("c", "a.png");
  server_.add_shot("c", "b.png");
  EXPECT_EQ(server_.del("/api/clear-log?channel=c").body(), R"({"cleared":2,"ok":true})");
  EXPECT_EQ(server_.del("/api/clear-log?channel=c").body(), R"({"cleared":0,"ok":true})");
  EXPECT_EQ(server_.get("/api/shots?channel=c").body(), "[]");

  // The files stay and are still served.
  auto file = server_.get("/shots/c/a.png");
  EXPECT_EQ(file.result(), http::status::ok);
  EXPECT_TRUE(fs::exists(server_.data_dir() / "c" / "b.json"));
  EXPECT_EQ(server_.add_shot("c", "d.png").id, 3u);
  EXPECT_EQ(server_.del("/api/clear-log?channel=nowhere").body(), R"({"cleared":0,"ok":true})");
}

TEST_F(ShotRoutes, ClearAllRemovesPngAndJsonFilesOnly) {
  server_.add_shot("c", "old.png");
  server_.del("/api/clear-log?channel=c");  // forgotten, files still on disk
  server_.add_shot("c", "a.png");
  server_.add_shot("c", "b.png");
  fs::path dir = server_.data_dir() / "c";
  write_file(dir / "a__full.png", "full");
  write_file(dir / "a__popup1.png", "popup");
  write_file(dir / "notes.txt", "keep");
  write_file(dir / "README", "keep");
  write_file(dir / "UPPER.PNG", "keep");
  fs::create_directories(dir / "sub.png");
  write_file(dir / "sub.png" / "inner.png", "keep");

  auto reply = server_.del("/api/clear-all?channel=c");
  EXPECT_EQ(reply.body(), R"({"cleared":2,"files_deleted":true,"ok":true})");
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(dir)) left.push_back(item.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"README", "UPPER.PNG", "notes.txt", "sub.png"}));
  EXPECT_TRUE(fs::exists(dir / "sub.png" / "inner.png"));
  EXPECT_EQ(server_.get("/api/shots?channel=c").body(), "[]");
  EXPECT_EQ(server_.add_shot("c", "e.png").id, 4u);
}

TEST_F(ShotRoutes, ClearAllWithoutADirectoryStillReportsFilesDeleted) {
  EXPECT_EQ(server_.del("/api/clear-all?channel=none").body(),
            R"({"cleared":0,"files_deleted":true,"ok":true})");
  server_.add_shot("gone", "a.png");
  fs::remove_all(server_.data_dir() / "gone");
  EXPECT_EQ(server_.del("/api/clear-all?channel=gone").body(),
            R"({"cleared":1,"files_deleted":true,"ok":true})");
  EXPECT_EQ(server_.del("/api/clear-all").body(),
            R"({"cleared":0,"files_deleted":true,"ok":true})");
}

TEST_F(ShotRoutes, DeleteRemovesThePngSidecarAndEntry) {
  server_.add_shot("c", "a.png");
  server_.add_shot("c", "b.png");
  fs::path dir = server_.data_dir() / "c";
  write_file(dir / "a__full.png", "full");

  EXPECT_EQ(server_.del("/api/delete?channel=c&filename=a.png").body(),
            R"({"deleted":"a.png","ok":true})");
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_FALSE(fs::exists(dir / "a.json"));
  EXPECT_TRUE(fs::exists(dir / "a__full.png"));
  auto left = reply_json(server_.get("/api/shots?channel=c"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["filename"], "b.png");

  // A name that ends in ".json" names the sidecar only; a missing name is still "deleted".
  EXPECT_EQ(server_.del("/api/delete?channel=c&filename=b.json").body(),
            R"({"deleted":"b.json","ok":true})");
  EXPECT_TRUE(fs::exists(dir / "b.png"));
  EXPECT_FALSE(fs::exists(dir / "b.json"));
  EXPECT_EQ(server_.del("/api/delete?channel=c&filename=nope.png").body(),
            R"({"deleted":"nope.png","ok":true})");
}

TEST_F(ShotRoutes, DeleteWithoutFilenameChangesNothing) {
  server_.add_shot("c", "a.png");
  for (const char* target : {"/api/delete?channel=c", "/api/delete", "/api/delete?channel=.."}) {
    EXPECT_EQ(server_.del(target).body(), R"({"error":"missing filename","ok":false})") << target;
  }
  EXPECT_EQ(reply_json(server_.get("/api/shots?channel=c")).size(), 1u);
  EXPECT_TRUE(fs::exists(server_.data_dir() / "c" / "a.png"));
}

TEST_F(ShotRoutes, ServesShotFilesAsPngWithoutCaching) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100000, 'x');
  server_.add_shot("c", "a.png", png);
  auto reply = server_.get("/shots/c/a.png");
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "image/png");
  EXPECT_EQ(reply[http::field::cache_control], "no-cache");
  EXPECT_EQ(reply.body(), png);

  // The sidecar, fetched by name, is labelled as a PNG too.
  auto sidecar = server_.get("/shots/c/a.json");
  EXPECT_EQ(sidecar.result(), http::status::ok);
  EXPECT_EQ(sidecar[http::field::content_type], "image/png");
  EXPECT_EQ(reply_json(sidecar)["description"], "shot a.png");

  // Percent-escapes in the segments are decoded.
  write_file(server_.data_dir() / "my chan" / "a b.png", "spaced");
  EXPECT_EQ(server_.get("/shots/my%20chan/a%20b.png").body(), "spaced");
}

TEST_F(ShotRoutes, FileAndListingAnswersAreExactlyTheirHeadAndBody) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  for (std::size_t i = 0; png.size() < 300 * 1024; ++i) png += static_cast<char>(i * 131 % 251);
  server_.add_shot("c", "a.png", png);
  write_file(server_.data_dir() / "c" / "empty.png", "");
  const std::string cors =
      "Access-Control-Allow-Origin: *\r\n"
      "Vary: origin, access-control-request-method, access-control-request-headers\r\n\r\n";
  auto head = [&](std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: no-cache\r\n"
           "Content-Length: " + std::to_string(length) + "\r\n" + cors;
  };
  std::string listing = "[";
  for (const Entry& e : server_.store().list_entries("c")) listing += entry_to_record_json(e) + ",";
  listing.back() = ']';
  const std::string listing_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(listing.size()) + "\r\n" + cors;
  struct Case {
    const char* name;
    const char* request;
    std::string answer;
  } cases[] = {
      {"GET", "GET /shots/c/a.png HTTP/1.1\r\nHost: t\r\n\r\n", head(png.size()) + png},
      {"HEAD", "HEAD /shots/c/a.png HTTP/1.1\r\nHost: t\r\n\r\n", head(png.size())},
      {"empty file", "GET /shots/c/empty.png HTTP/1.1\r\nHost: t\r\n\r\n", head(0)},
      {"listing", "GET /api/shots?channel=c HTTP/1.1\r\nHost: t\r\n\r\n", listing_head + listing},
      {"listing, HEAD", "HEAD /api/shots?channel=c HTTP/1.1\r\nHost: t\r\n\r\n", listing_head},
  };
  for (const Case& c : cases) {
    const std::string answer = raw_exchange(server_.port(), c.request);
    EXPECT_EQ(answer.size(), c.answer.size()) << c.name;
    EXPECT_TRUE(answer == c.answer) << c.name << ": " << answer.substr(0, answer.find("\r\n\r\n"));
  }

  // Files, a listing and errors one after another on one kept-alive connection.
  HttpClient client(server_.port());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.get("/shots/c/a.png").body(), png) << round;
    EXPECT_EQ(reply_json(client.get("/api/shots?channel=c")).size(), 1u) << round;
    EXPECT_EQ(client.get("/shots/c/none.png").body(), "Image not found") << round;
    HttpReply head_only = client.request(http::verb::head, "/shots/c/a.png");
    EXPECT_EQ(head_only[http::field::content_length], std::to_string(png.size())) << round;
    EXPECT_TRUE(head_only.body().empty()) << round;
  }
}

struct ShotFileCase {
  const char* name;
  const char* target;
  http::status status;
  const char* body;
};

TEST_F(ShotRoutes, RefusesShotFilePathsOutsideTheChannel) {
  write_file(server_.data_dir() / "c" / "a.png", "inside");
  write_file(server_.data_dir() / "top.png", "data dir");
  write_file(server_.data_dir().parent_path() / "secret.png", "outside");
  fs::create_directories(server_.data_dir() / "c" / "dir.png");
  fs::create_symlink(server_.data_dir().parent_path() / "secret.png",
                     server_.data_dir() / "c" / "planted.png");
  fs::create_directory_symlink(server_.data_dir() / "c", server_.data_dir() / "linked");
  const ShotFileCase cases[] = {
      {"planted link", "/shots/c/planted.png", http::status::not_found, "Image not found"},
      {"linked channel", "/shots/linked/a.png", http::status::not_found, "Image not found"},
      {"missing file", "/shots/c/none.png", http::status::not_found, "Image not found"},
      {"missing channel", "/shots/none/a.png", http::status::not_found, "Image not found"},
      {"a directory", "/shots/c/dir.png", http::status::not_found, "Image not found"},
      {"leading dots", "/shots/c/..a.png", http::status::bad_request, "Invalid path"},
      {"dots inside", "/shots/c/a..png", http::status::bad_request, "Invalid path"},
      {"dot-dot channel", "/shots/../secret.png", http::status::bad_request, "Invalid path"},
      {"encoded dot-dot", "/shots/%2E%2E/secret.png", http::status::bad_request, "Invalid path"},
      {"dot channel", "/shots/./top.png", http::status::bad_request, "Invalid path"},
      {"encoded dot channel", "/shots/%2E/top.png", http::status::bad_request, "Invalid path"},
      {"dot file", "/shots/c/.", http::status::bad_request, "Invalid path"},
      {"slash in channel", "/shots/c%2F..%2F..%2Fx/a.png", http::status::bad_request,
       "Invalid path"},
      {"slash in file", "/shots/c/sub%2Fa.png", http::status::bad_request, "Invalid path"},
      {"absolute file", "/shots/c/%2Fetc%2Fpasswd", http::status::bad_request, "Invalid path"},
      {"absolute channel", "/shots/%2Ftmp/a.png", http::status::bad_request, "Invalid path"},
      {"nul in file", "/shots/c/a.png%00", http::status::bad_request, "Invalid path"},
  };
  for (const auto& c : cases) {
    auto reply = server_.get(c.target);
    EXPECT_EQ(reply.result(), c.status) << c.name;
    EXPECT_EQ(reply.body(), c.body) << c.name;
  }
  // An empty segment never reaches the handler.
  EXPECT_EQ(server_.get("/shots//a.png").result(), http::status::not_found);
  EXPECT_EQ(server_.get("/shots/c/").result(), http::status::not_found);
}

struct RefusedDeleteCase {
  const char* name;
  const char* target;
  const char* body;
};

TEST_F(ShotRoutes, DeletingRoutesRefuseNamesOutsideTheDataDirectory) {
  server_.add_shot("c", "a.png");
  fs::path data = server_.data_dir();
  write_file(data / "top.png", "data dir");
  write_file(data / "top.json", "data dir");
  write_file(data.parent_path() / "secret.png", "outside");
  write_file(data.parent_path() / "secret.json", "outside");
  server_.post_json("/api/prefs", "{}");  // puts a .prefs.json in the data directory
  ASSERT_TRUE(fs::exists(data / ".prefs.json"));

  const char* channel_refused = R"({"error":"invalid channel name","ok":false})";
  const char* file_refused = R"({"error":"invalid file name","ok":false})";
  const RefusedDeleteCase cases[] = {
      {"clear-all empty channel", "/api/clear-all?channel=", channel_refused},
      {"clear-all dot", "/api/clear-all?channel=.", channel_refused},
      {"clear-all dot-dot", "/api/clear-all?channel=..", channel_refused},
      {"clear-all encoded dot-dot", "/api/clear-all?channel=%2E%2E", channel_refused},
      {"clear-all slash", "/api/clear-all?channel=c%2F..%2F..", channel_refused},
      {"clear-all absolute", "/api/clear-all?channel=%2Ftmp", channel_refused},
      {"delete empty channel", "/api/delete?channel=&filename=top.png", channel_refused},
      {"delete dot-dot channel", "/api/delete?channel=..&filename=secret.png", channel_refused},
      {"delete slash channel", "/api/delete?channel=c%2F..&filename=top.png", channel_refused},
      {"delete empty file", "/api/delete?channel=c&filename=", file_refused},
      {"delete dot file", "/api/delete?channel=c&filename=.", file_refused},
      {"delete dot-dot file", "/api/delete?channel=c&filename=..", file_refused},
      {"delete climbing file", "/api/delete?channel=c&filename=..%2Ftop.png", file_refused},
      {"delete absolute file", "/api/delete?channel=c&filename=%2Ftmp%2Fx.png", file_refused},
      {"delete slash file", "/api/delete?channel=c&filename=a%2F..%2F..%2Ftop.png", file_refused},
  };
  for (const auto& c : cases) {
    auto reply = server_.del(c.target);
    EXPECT_EQ(reply.result(), http::status::ok) << c.name;
    EXPECT_EQ(reply.body(), c.body) << c.name;
  }
  for (const fs::path& kept : {data / "top.png", data / "top.json", data / ".prefs.json",
                               data.parent_path() / "secret.png",
                               data.parent_path() / "secret.json", data / "c" / "a.png"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(reply_json(server_.get("/api/shots?channel=c")).size(), 1u);
}

struct DuplicateCase {
  const char* name;
  http::verb method;
  const char* target;
  const char* detail;
};

TEST_F(ShotRoutes, RefusesRepeatedQueryFields) {
  server_.add_shot("a", "x.png");
  const DuplicateCase cases[] = {
      {"shots", http::verb::get, "/api/shots?channel=a&channel=b", "duplicate field `channel`"},
      {"clear-log", http::verb::delete_, "/api/clear-log?channel=a&channel=a",
       "duplicate field `channel`"},
      {"clear-all", http::verb::delete_, "/api/clear-all?channel=a&channel=a",
       "duplicate field `channel`"},
      {"delete", http::verb::delete_, "/api/delete?filename=x.png&channel=a&filename=x.png",
       "duplicate field `filename`"},
  };
  for (const auto& c : cases) {
    auto reply = server_.request(c.method, c.target);
    EXPECT_EQ(reply.result(), http::status::bad_request) << c.name;
    EXPECT_EQ(reply[http::field::content_type], "text/plain; charset=utf-8") << c.name;
    EXPECT_NE(reply.body().find(c.detail), std::string::npos) << c.name << ": " << reply.body();
  }
  EXPECT_TRUE(fs::exists(server_.data_dir() / "a" / "x.png"));
  EXPECT_EQ(reply_json(server_.get("/api/shots?channel=a")).size(), 1u);
}

// Shots stored while the channel is being cleared keep both their entry and their files,
// or lose both: no entry is left whose image is gone.
TEST_F(ShotRoutes, ClearAllRacingNewShotsLeavesNoEntryWithoutItsFile) {
  std::atomic<int> running{4};
  std::vector<std::thread> adders;
  for (int t = 0; t < 4; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        server_.add_shot("race", "s" + std::to_string(t) + "-" + std::to_string(i) + ".png");
      }
      --running;
    });
  }
  while (running > 0) server_.del("/api/clear-all?channel=race");
  for (auto& adder : adders) adder.join();
  for (const Entry& entry : server_.store().list_entries("race")) {
    EXPECT_TRUE(fs::exists(entry.path)) << entry.filename;
  }
}

}  // namespace
