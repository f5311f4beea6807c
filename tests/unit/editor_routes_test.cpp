#include "open/editor_routes.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

Request from(const char* peer, std::optional<std::string> origin = std::nullopt) {
  Request req;
  req.peer = boost::asio::ip::make_address(peer);
  if (origin) req.message.set(http::field::origin, *origin);
  return req;
}

TEST(EditorRoutes, OnlyLocalClientsOfThisBroker) {
  ScopedEnv proxy("VSCODE_PROXY_URI", "https://code.example:8443/proxy/{{port}}/");
  const struct {
    const char* name;
    Request req;
    bool allowed;
  } cases[] = {
      {"loopback, no Origin", from("127.0.0.1"), true},
      {"other loopback address", from("127.0.0.2"), true},
      {"IPv6 loopback", from("::1"), true},
      {"IPv4-mapped loopback", from("::ffff:127.0.0.1"), true},
      {"own page", from("127.0.0.1", "http://127.0.0.1:8820"), true},
      {"own page by name", from("127.0.0.1", "http://localhost:8820"), true},
      {"own page through the editor proxy", from("127.0.0.1", "https://code.example:8443"), true},
      {"another machine", from("192.168.1.20"), false},
      {"another machine, own Origin", from("10.0.0.5", "http://127.0.0.1:8820"), false},
      {"a web page elsewhere", from("127.0.0.1", "https://evil.example"), false},
      {"another local port", from("127.0.0.1", "http://127.0.0.1:3000"), false},
      {"opaque origin", from("127.0.0.1", "null"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(editor_refusal(c.req, 8820).empty(), c.allowed) << c.name;
}

TEST(EditorRoutes, PathsWithTwoDotsOrNulAreRefused) {
  EXPECT_TRUE(is_editor_path("/home/u/project/src"));
  EXPECT_TRUE(is_editor_path("relative/file.txt"));
  EXPECT_FALSE(is_editor_path("/tmp/../etc"));
  EXPECT_FALSE(is_editor_path("notes..txt"));
  EXPECT_FALSE(is_editor_path(std::string("/tmp/a\0b", 8)));
}

TEST(EditorRoutes, AnswerFromTheCommandRun) {
  EXPECT_EQ(editor_result(ProgramRun{0, "ignored", "also ignored"}).dump(), R"({"ok":true})");
  EXPECT_EQ(editor_result(ProgramRun{1, "", ""}).dump(), R"({"error":"","ok":false})");
  EXPECT_EQ(editor_result(ProgramRun{2, "out", "no window\n"}).dump(), R"({"error":"no window\n","ok":false})");
  const auto not_started = Result<ProgramRun>::failure("No such file or directory (os error 2)");
  EXPECT_EQ(editor_result(not_started).dump(), R"j({"error":"No such file or directory (os error 2)","ok":false})j");
}

}  // namespace
