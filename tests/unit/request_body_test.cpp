#include "http/request_body.h"

#include <algorithm>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <gtest/gtest.h>

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// What a body that has `arrived` bytes may commit at most: twice them and a first step.
std::size_t most_commit(std::size_t arrived) { return 2 * arrived + BODY_FIRST_COMMIT_BYTES; }

TEST(RequestBody, CommitsInProportionToWhatHasArrived) {
  const struct {
    const char* name;
    std::size_t held;      // bytes the body already holds, arrived in one step
    std::size_t incoming;  // bytes the parser may hand it next
    std::optional<std::uint64_t> length;
    std::size_t commit;    // what the body commits, and its share covers
  } cases[] = {
      {"one byte of a 50 MiB body", 0, 1, 50 * MiB, BODY_FIRST_COMMIT_BYTES},
      {"one byte of a 300 KB body", 0, 1, 300'000, BODY_FIRST_COMMIT_BYTES},
      {"a small body whole", 0, 20, 20, whole_pages(20 + BODY_PADDING_BYTES)},
      {"a small body exactly its pages", 0, 4096 - BODY_PADDING_BYTES, 4096 - BODY_PADDING_BYTES, 4096},
      {"bytes of the next request are not the body's", 0, 9'000, 100, 4096},
      {"300 KB of a 50 MiB body at once", 0, 300 * KiB, 50 * MiB, whole_pages(300 * KiB + BODY_PADDING_BYTES)},
      {"doubling from the first step", 60 * KiB, 10 * KiB, 50 * MiB, 128 * KiB},
      {"doubling from a large first step", 400 * KiB, 20 * KiB, 50 * MiB,
       2 * whole_pages(400 * KiB + BODY_PADDING_BYTES)},
      {"never past the announced length", 2 * MiB, 4 * MiB, 6 * MiB,
       whole_pages(6 * MiB + BODY_PADDING_BYTES)},
      {"chunked: a first step", 0, 100, std::nullopt, BODY_FIRST_COMMIT_BYTES},
      {"chunked: doubling", MiB, 64 * KiB, std::nullopt, 2 * whole_pages(MiB + BODY_PADDING_BYTES)},
      {"chunked: framing past the largest body is not the body's", 40 * MiB, 11 * MiB,
       std::nullopt, whole_pages(MAX_BODY_BYTES + BODY_PADDING_BYTES)},
  };
  for (const auto& c : cases) {
    BodyBytes body;
    if (c.held > 0) {
      const std::string held(c.held, 'x');
      ASSERT_TRUE(grow_body(body, body_commit_after(body, c.held, c.length), c.length)) << c.name;
      ASSERT_TRUE(body.append(held.data(), held.size())) << c.name;
    }
    const std::size_t commit = body_commit_after(body, c.incoming, c.length);
    EXPECT_EQ(commit, c.commit) << c.name;
    std::size_t arrived = c.held + c.incoming;
    if (c.length) arrived = std::min<std::size_t>(arrived, std::max<std::size_t>(*c.length, c.held));
    arrived = std::min<std::size_t>(arrived, MAX_BODY_BYTES);
    EXPECT_LE(commit, most_commit(arrived)) << c.name;
    EXPECT_GE(commit, arrived + BODY_PADDING_BYTES) << c.name;
    EXPECT_LE(commit, MOST_BODY_COMMIT_BYTES) << c.name;
  }
}

TEST(RequestBody, ReservesTheWholeBodyAndCommitsWithinIt) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> length;
    std::size_t reservation;
  } cases[] = {
      {"an announced length and its padding", 9'000'000, whole_pages(9'000'000 + BODY_PADDING_BYTES)},
      {"chunked: the largest body", std::nullopt, whole_pages(MAX_BODY_BYTES + BODY_PADDING_BYTES)},
      {"an empty body still has its padding", 0, whole_pages(BODY_PADDING_BYTES)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_reservation(c.length), c.reservation) << c.name;
    // A doubling that would reach past the reservation stops at it.
    const std::size_t committed = whole_pages_within(c.reservation * 3 / 4);
    if (committed > 0) {
      EXPECT_EQ(grown_body_commit(committed, committed, c.reservation), c.reservation) << c.name;
    }
  }
  EXPECT_LE(body_reservation(std::nullopt), MOST_BODY_COMMIT_BYTES);
}

TEST(RequestBody, TheReaderGrowsInPlaceWithinTheBoundAndKeepsThePadding) {
  const struct {
    const char* name;
    std::optional<std::uint64_t> length;
    std::size_t total, step;
  } cases[] = {
      {"a large announced body in socket reads", 9 * MiB, 9 * MiB, 64 * KiB},
      {"a chunked body in small chunks", std::nullopt, 3 * MiB, 1000},
      {"a small body in one step", 300, 300, 300},
  };
  for (const auto& c : cases) {
    boost::beast::http::request_header<> head;
    BodyBytes body;
    RequestBody::reader reader(head, body);
    boost::beast::error_code ec;
    reader.init(c.length ? boost::optional<std::uint64_t>(*c.length) : boost::none, ec);
    ASSERT_FALSE(ec) << c.name;
    EXPECT_EQ(body.committed(), 0u) << c.name << ": nothing is committed before a byte arrives";

    std::string sent;
    const char* data = nullptr;
    std::size_t grown = 0;
    while (sent.size() < c.total) {
      const std::string part(std::min(c.step, c.total - sent.size()),
                             static_cast<char>('a' + sent.size() % 26));
      const std::size_t before = body.committed();
      ASSERT_EQ(reader.put(boost::asio::buffer(part), ec), part.size()) << c.name;
      ASSERT_FALSE(ec) << c.name;
      sent += part;
      if (data == nullptr) data = body.data();
      ASSERT_EQ(body.data(), data) << c.name << ": never moved";
      grown += body.committed() > before ? 1 : 0;
      ASSERT_GE(body.committed(), body.size() + BODY_PADDING_BYTES) << c.name << ": room for the padding";
      ASSERT_LE(body.committed(), most_commit(body.size())) << c.name << " at " << body.size();
    }
    EXPECT_EQ(body.view(), sent) << c.name;
    EXPECT_LE(grown, 10u) << c.name << ": doubling, not a step per part";
  }
}

TEST(RequestBody, TheReaderRefusesWhatItsReservationCannotHold) {
  boost::beast::http::request_header<> head;
  BodyBytes body;
  RequestBody::reader reader(head, body);
  boost::beast::error_code ec;
  reader.init(boost::none, ec);
  const std::string big(MAX_BODY_BYTES, 'x');
  ASSERT_EQ(reader.put(boost::asio::buffer(big), ec), big.size());
  ASSERT_FALSE(ec);
  EXPECT_EQ(reader.put(boost::asio::buffer(big.data(), 4096), ec), 0u);
  EXPECT_EQ(ec, boost::beast::http::error::buffer_overflow) << "a chunked body past the largest";
  EXPECT_EQ(body.size(), MAX_BODY_BYTES);
}

}  // namespace
