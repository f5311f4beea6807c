#include "http/request_body.h"

#include <algorithm>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <gtest/gtest.h>

namespace {

TEST(RequestBody, GrowsAsBytesArriveNotFromTheAnnouncedLength) {
  boost::beast::http::request_header<> head;
  std::string body;
  RequestBody::reader reader(head, body);
  boost::beast::error_code ec;
  reader.init(std::uint64_t{50} << 20, ec);
  ASSERT_FALSE(ec);
  EXPECT_LT(body.capacity(), 4096u) << "nothing is reserved before a byte arrives";

  const std::string part(1000, 'x');
  std::size_t moves = 0;
  const char* data = body.data();
  while (body.size() < 2'000'000) {
    ASSERT_EQ(reader.put(boost::asio::buffer(part), ec), part.size());
    ASSERT_FALSE(ec);
    if (body.data() != data) ++moves;
    data = body.data();
    EXPECT_GE(body.capacity(), body.size() + BODY_PADDING_BYTES) << "room for the JSON padding";
    EXPECT_LE(body.capacity(), std::max(BODY_FIRST_STEP_BYTES, BODY_GROWTH_AHEAD * body.size()) +
                                   BODY_PADDING_BYTES)
        << "grown in proportion to what arrived";
  }
  EXPECT_EQ(body, std::string(2'000'000, 'x'));
  EXPECT_LE(moves, 3u) << "a large body is moved a few times, not at every doubling";
}

TEST(RequestBody, GrowthStopsAtTheAnnouncedLength) {
  constexpr std::uint64_t MiB = 1 << 20;
  const struct {
    const char* name;
    std::size_t capacity, needed;
    std::optional<std::uint64_t> length;
    std::size_t grown;
  } cases[] = {
      {"first bytes of a large body", 15, 400, 50 * MiB, BODY_FIRST_STEP_BYTES},
      {"ahead of what arrived", BODY_FIRST_STEP_BYTES, 300'000, 50 * MiB, 32 * 300'000},
      {"never past the length", BODY_FIRST_STEP_BYTES, 300'000, 5'000'000,
       5'000'000 + BODY_PADDING_BYTES},
      {"a small body exactly", 15, 100, 200, 200 + BODY_PADDING_BYTES},
      {"chunked: a first step", 15, 100, {}, BODY_FIRST_STEP_BYTES},
      {"chunked: doubling", MiB, MiB + MiB / 2, {}, 2 * MiB},
      {"chunked: what is needed", MiB, 3 * MiB, {}, 3 * MiB + BODY_PADDING_BYTES},
      {"more than announced: doubling", MiB, MiB + 10, MiB, 2 * MiB},
      {"chunked: doubling stops at the largest body", 40 * MiB, 40 * MiB + 1, {},
       MAX_BODY_BYTES + BODY_PADDING_BYTES},
      {"chunked: the largest body exactly", 40 * MiB, MAX_BODY_BYTES, {},
       MAX_BODY_BYTES + BODY_PADDING_BYTES},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grown_body_capacity(c.capacity, c.needed, c.length), c.grown) << c.name;
  }
}

TEST(RequestBody, TheCapacityAfterTheNextBytesIsWhatTheReaderGrowsTo) {
  const struct {
    const char* name;
    std::size_t held;      // bytes the body holds
    std::size_t incoming;  // bytes the parser may hand it next
    std::optional<std::uint64_t> length;
    std::size_t capacity;  // what the body will hold
  } cases[] = {
      {"the first bytes of an announced body", 0, 1000, 10'000'000, BODY_FIRST_STEP_BYTES},
      {"never past the announced length", 0, 9'000'000, 10'000'000, 10'000'000 + BODY_PADDING_BYTES},
      {"bytes of the next request are not the body's", 0, 20'000'000, 10'000'000,
       10'000'000 + BODY_PADDING_BYTES},
      {"a body that has begun", 1000, 500, 10'000'000, BODY_FIRST_STEP_BYTES},
      {"a chunked body's first step", 0, 1000, std::nullopt, BODY_FIRST_STEP_BYTES},
      {"chunk framing past the largest body is not the body's", 40 << 20, 11 << 20,
       std::nullopt, MAX_BODY_BYTES + BODY_PADDING_BYTES},
  };
  for (const auto& c : cases) {
    std::string body(c.held, 'x');
    body.shrink_to_fit();
    EXPECT_EQ(body_capacity_after(body, c.incoming, c.length), c.capacity) << c.name;
  }
}

}  // namespace
