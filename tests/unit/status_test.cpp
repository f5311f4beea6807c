#include "common/status.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(Status, CodesMapToHttpAndExitStatuses) {
  struct Case {
    Status status;
    int http;
    int exit;
  } cases[] = {
      {Status::OK(), 200, 0},
      {Status::Failed("x"), 500, 1},
      {Status::InvalidArgument("x"), 400, 1},
      {Status::Forbidden("x"), 403, 1},
      {Status::NotFound("x"), 404, 1},
      {Status::TooLarge("x"), 413, 1},
      {Status::Unsupported("x"), 415, 1},
      {Status::Unprocessable("x"), 422, 1},
      {Status::NoSpace("x"), 507, 1},
      {Status::Unavailable("x"), 503, 1},
      {Status::Usage("x"), 400, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.http_status(), c.http) << c.status.message();
    EXPECT_EQ(c.status.exit_status(), c.exit) << c.status.message();
  }
}

TEST(Status, OperatingSystemErrorsKeepTheSystemText) {
  struct Case {
    int err;
    StatusCode code;
  } cases[] = {
      {ENOSPC, StatusCode::no_space},         {EDQUOT, StatusCode::no_space},
      {ENAMETOOLONG, StatusCode::invalid_argument}, {ENOENT, StatusCode::not_found},
      {EACCES, StatusCode::failed},           {EFBIG, StatusCode::too_large},
  };
  for (const Case& c : cases) {
    Status s = Status::FromErrno(c.err);
    EXPECT_EQ(s.code(), c.code) << c.err;
    EXPECT_NE(s.message().find(" (os error " + std::to_string(c.err) + ")"), std::string::npos)
        << s.message();
  }
  EXPECT_EQ(Status::FromErrno(ENOSPC, "writing a.png").message().rfind("writing a.png: No space", 0), 0u);
}

TEST(Status, ResultCarriesValueOrFailure) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Status::NotFound("no such shot");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().http_status(), 404);
  EXPECT_EQ(bad.error(), "no such shot");
  EXPECT_EQ(Result<int>::failure("x").status().code(), StatusCode::failed);
}

// What a catch block says of an exception, and whether it tells of a shortage (the work
// could not run) rather than of a fault in the code.
TEST(Status, ExceptionsTellTheirTextAndKind) {
  const struct {
    const char* name;
    std::function<void()> raise;
    std::string text;
    bool shortage;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc", true},
      {"no thread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread"); },
       "thread: Resource temporarily unavailable", true},
      {"no descriptor", [] { throw std::system_error(EMFILE, std::generic_category(), "pipe"); },
       "pipe: Too many open files", true},
      {"a missing file", [] { throw std::filesystem::filesystem_error("stat", std::make_error_code(std::errc::no_such_file_or_directory)); },
       "filesystem error: stat: No such file or directory", false},
      {"a logic error", [] { throw std::out_of_range("index 3"); }, "index 3", false},
      {"a JSON type error", [] { (void)nlohmann::json(1).get<std::string>(); },
       "[json.exception.type_error.302] type must be string, but is number", false},
      {"no std::exception", [] { throw 7; }, "unknown exception", false},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_EQ(current_exception_text(), c.text) << c.name;
      EXPECT_EQ(is_resource_shortage(e), c.shortage) << c.name;
    } catch (...) {
      EXPECT_EQ(current_exception_text(), c.text) << c.name;
    }
  }
}

}  // namespace
