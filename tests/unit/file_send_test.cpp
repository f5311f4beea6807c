#include "http/file_send.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/regular_file.h"
#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// What arrives on the far end when `head` and `file` are sent on a fresh connection that
// closes afterwards, and the error the sender saw.
struct Sent {
  std::string received;
  boost::system::error_code ec;
};

Sent send_over_loopback(std::string_view head, const OpenFile* file) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  Sent out;
  // The reader drains concurrently, so that a large file fills the socket and waits.
  std::thread reader([&] {
    boost::system::error_code ignored;
    asio::read(client, asio::dynamic_buffer(out.received), ignored);
  });
  auto sent = asio::co_spawn(
      io, [&]() -> asio::awaitable<boost::system::error_code> {
        co_return co_await send_head_and_file(server, head, file);
      },
      asio::use_future);
  io.run();
  out.ec = sent.get();
  server.close();
  reader.join();
  return out;
}

class FileSend : public ::testing::Test {
 protected:
  OpenFile open(const std::string& name) {
    Result<OpenFile> file = open_regular_file_below(dir_.path(), "c/" + name);
    EXPECT_TRUE(file.ok()) << file.error();
    return std::move(file).value();
  }
  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_.path() / "c");
    ASSERT_TRUE(write_whole_file(dir_.path() / "c" / name, bytes).ok());
  }
  TempDir dir_;
};

TEST_F(FileSend, SendsTheHeadThenTheWholeFile) {
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {{"empty", 0}, {"small", 1000}, {"a screenshot", 300 * 1024}, {"larger than the socket takes", 6 << 20}};
  for (const Case& c : cases) {
    const std::string bytes = noise(c.size, static_cast<unsigned>(c.size));
    write("a.png", bytes);
    OpenFile file = open("a.png");
    Sent sent = send_over_loopback("HEAD\r\n\r\n", &file);
    EXPECT_FALSE(sent.ec) << c.name << ": " << sent.ec.message();
    EXPECT_EQ(sent.received.size(), 8 + c.size) << c.name;
    EXPECT_TRUE(sent.received == "HEAD\r\n\r\n" + bytes) << c.name;
  }
  Sent head_only = send_over_loopback("only the head", nullptr);
  EXPECT_FALSE(head_only.ec);
  EXPECT_EQ(head_only.received, "only the head");
}

TEST_F(FileSend, AFileReplacedOrRemovedAfterOpeningIsSentAsItWasOpened) {
  const std::string before = noise(200000, 1);
  const std::string after = noise(1000, 2);
  struct Case {
    const char* name;
    void (*change)(const fs::path& png, const std::string& after);
  } cases[] = {
      {"removed", [](const fs::path& png, const std::string&) { fs::remove(png); }},
      {"replaced by a rename",
       [](const fs::path& png, const std::string& bytes) {
         ASSERT_TRUE(write_whole_file(png.string() + ".new", bytes).ok());
         fs::rename(png.string() + ".new", png);
       }},
  };
  for (const Case& c : cases) {
    write("a.png", before);
    OpenFile file = open("a.png");
    c.change(dir_.path() / "c" / "a.png", after);
    Sent sent = send_over_loopback("", &file);
    EXPECT_FALSE(sent.ec) << c.name;
    EXPECT_TRUE(sent.received == before) << c.name << ": " << sent.received.size() << " bytes";
  }
}

TEST_F(FileSend, AFileCutShortAfterOpeningFailsTheSend) {
  write("a.png", noise(100000, 3));
  OpenFile file = open("a.png");
  ASSERT_EQ(::truncate((dir_.path() / "c" / "a.png").c_str(), 500), 0);
  Sent sent = send_over_loopback("H", &file);
  EXPECT_EQ(sent.ec, asio::error::eof);
  EXPECT_EQ(sent.received.size(), 501u);
}

TEST(OpenRegularFileBelow, OpensOnlyRegularFilesBelowWithoutLinks) {
  TempDir dir;
  const fs::path c = dir.path() / "data" / "c";
  fs::create_directories(c / "sub.png");
  ASSERT_TRUE(write_whole_file(c / "a.png", "inside").ok());
  ASSERT_TRUE(write_whole_file(dir.path() / "secret.png", "outside").ok());
  fs::create_symlink(dir.path() / "secret.png", c / "planted.png");
  fs::create_symlink("a.png", c / "relative.png");
  fs::create_directory_symlink(c, dir.path() / "data" / "linked");
  ASSERT_EQ(::mkfifo((c / "fifo.png").c_str(), 0644), 0);
  // The directory itself may be reached through a link.
  fs::create_directory_symlink(dir.path() / "data", dir.path() / "data-link");

  struct Case {
    const char* name;
    fs::path dir;
    const char* relative;
    bool opens;
  } cases[] = {
      {"a regular file", dir.path() / "data", "c/a.png", true},
      {"through a linked directory", dir.path() / "data-link", "c/a.png", true},
      {"missing", dir.path() / "data", "c/none.png", false},
      {"a directory", dir.path() / "data", "c/sub.png", false},
      {"a FIFO, never waited on", dir.path() / "data", "c/fifo.png", false},
      {"a planted link", dir.path() / "data", "c/planted.png", false},
      {"a relative link", dir.path() / "data", "c/relative.png", false},
      {"a linked channel", dir.path() / "data", "linked/a.png", false},
      {"climbing out", dir.path() / "data", "c/../../secret.png", false},
      {"absolute", dir.path() / "data", "/etc/passwd", false},
  };
  for (const Case& c : cases) {
    Result<OpenFile> file = open_regular_file_below(c.dir, c.relative);
    EXPECT_EQ(file.ok(), c.opens) << c.name << ": " << (file.ok() ? "" : file.error());
    if (file.ok()) {
      EXPECT_EQ(file->size(), 6u) << c.name;
      EXPECT_GE(file->fd(), 0) << c.name;
    }
  }
}

}  // namespace
