#include "http/request_body.h"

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
  std::size_t sent = 0;
  while (sent < 100'000) {
    ASSERT_EQ(reader.put(boost::asio::buffer(part), ec), part.size());
    ASSERT_FALSE(ec);
    sent += part.size();
    EXPECT_GE(body.capacity(), body.size() + BODY_PADDING_BYTES) << "room for the JSON padding";
    EXPECT_LE(body.capacity(), 2 * (body.size() + BODY_PADDING_BYTES)) << "grown as it arrives";
  }
  EXPECT_EQ(body, std::string(100'000, 'x'));
}

TEST(RequestBody, GrowthStopsAtTheAnnouncedLength) {
  const struct {
    const char* name;
    std::size_t capacity, needed;
    std::optional<std::uint64_t> length;
    std::size_t grown;
  } cases[] = {
      {"doubles", 1000, 1500, {}, 2000},
      {"jumps to what is needed", 100, 5000, {}, 5000 + BODY_PADDING_BYTES},
      {"never past the length", 60'000, 70'000, 80'000, 80'000 + BODY_PADDING_BYTES},
      {"a length passed is ignored", 1000, 1500, 1200, 2000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grown_body_capacity(c.capacity, c.needed, c.length), c.grown) << c.name;
  }
}

}  // namespace
