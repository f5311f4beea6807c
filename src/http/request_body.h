#pragma once
// The body type of incoming requests: text, like Beast's string body, but grown as its
// bytes arrive instead of reserved from the announced length (a client that announces
// 50 MiB and sends nothing costs nothing), and always left with spare room at its end
// for the JSON reader's padding, so that a JSON body is parsed where it lies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>

#include "common/huge_pages.h"

/// Longest request body read: 50 MiB.
inline constexpr std::uint64_t MAX_BODY_BYTES = 52'428'800;
/// Spare bytes kept after a request body for the JSON reader (at least its padding).
inline constexpr std::size_t BODY_PADDING_BYTES = 64;
/// Smallest step a body buffer grows by, once bytes arrive.
inline constexpr std::size_t BODY_FIRST_STEP_BYTES = 256 * 1024;
/// With an announced length, a body buffer grows to this many times what has arrived (so
/// a large body is moved once or twice, not at every doubling), never past the length.
inline constexpr std::size_t BODY_GROWTH_AHEAD = 32;

/// The capacity to grow a body buffer of `capacity` to so that it holds `needed` bytes and
/// the padding. With the announced `length`: BODY_GROWTH_AHEAD times `needed`, at least
/// BODY_FIRST_STEP_BYTES, at most the length and its padding. Without one (chunked):
/// doubling. Never past the largest body and its padding unless `needed` is past it.
std::size_t grown_body_capacity(std::size_t capacity, std::size_t needed,
                                std::optional<std::uint64_t> length);

/// The capacity of `body` once it has taken up to `incoming` more bytes of a body of the
/// announced `length` (bytes past the length or past MAX_BODY_BYTES are never body): what
/// the reader below grows it to.
std::size_t body_capacity_after(const std::string& body, std::size_t incoming,
                                std::optional<std::uint64_t> length);

struct RequestBody : boost::beast::http::string_body {
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) {
      if (length) length_ = *length;
      ec = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t extra = boost::asio::buffer_size(buffers);
      const std::size_t size = body_.size();
      if (extra > body_.max_size() - size - BODY_PADDING_BYTES) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      reserve_huge(body_, body_capacity_after(body_, extra, length_));
      // Appended, not resized and copied over: a resize would first fill the new bytes
      // with zeros, writing a large body twice.
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
      }
      ec = {};
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::optional<std::uint64_t> length_;
  };
};
