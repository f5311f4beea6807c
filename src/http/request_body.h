#pragma once
// The body type of incoming requests. Its bytes (BodyBytes) lie in address space reserved
// for the whole body, of which only a prefix is committed, grown as the bytes arrive rather
// than from the announced length (a client that announces 50 MiB and sends nothing costs
// nothing) and never past twice what has arrived and one first step. The room after the
// body is always committed too, for the JSON reader's padding: a JSON body is parsed where
// it lies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>

#include "http/body_bytes.h"

/// Longest request body read: 50 MiB.
inline constexpr std::uint64_t MAX_BODY_BYTES = 52'428'800;
/// What a body commits once its first byte arrives, and how far past twice what has arrived
/// it may ever commit.
inline constexpr std::size_t BODY_FIRST_COMMIT_BYTES = 64 * 1024;
/// The most any body commits, whatever the page size: the largest body and its padding.
inline constexpr std::uint64_t MOST_BODY_COMMIT_BYTES =
    MAX_BODY_BYTES + BODY_PADDING_BYTES + MOST_PAGE_BYTES - 1;

/// The address space kept for a body of the announced `length`: it and its padding, in whole
/// pages. Without one (chunked), the largest body's.
std::size_t body_reservation(std::optional<std::uint64_t> length);

/// What a body that has `committed` bytes commits to hold `arrived` bytes and the padding, in
/// a reservation of `reservation` bytes: doubling, from BODY_FIRST_COMMIT_BYTES, never past
/// twice `arrived` and BODY_FIRST_COMMIT_BYTES, never past the reservation unless `arrived`
/// and the padding are.
std::size_t grown_body_commit(std::size_t committed, std::size_t arrived, std::size_t reservation);

/// What `body` commits once it has taken up to `incoming` more bytes of a body of the
/// announced `length` (bytes past the length or past MAX_BODY_BYTES are never body): what
/// the reader below grows it to, and what its share of the budget must cover first.
std::size_t body_commit_after(const BodyBytes& body, std::size_t incoming,
                              std::optional<std::uint64_t> length);

/// Commits `commit` bytes of `body`, first reserving for a body of `length` when it has no
/// reservation yet. False when the system refuses or the reservation is too small.
bool grow_body(BodyBytes& body, std::size_t commit, std::optional<std::uint64_t> length);

struct RequestBody {
  using value_type = BodyBytes;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  /// Takes the body as the parser hands it over, committing room as it goes: sound on its
  /// own, and with nothing to do where the session has made the room first.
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
      ec = {};
      if (extra == 0) return 0;
      if (!grow_body(body_, body_commit_after(body_, extra, length_), length_) ||
          body_.size() + extra + BODY_PADDING_BYTES > body_.committed()) {
        ec = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      for (auto b : boost::beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
      }
      return extra;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
    std::optional<std::uint64_t> length_;
  };

  /// Sends the body as it lies (test clients write requests too).
  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      return {{const_buffers_type(body_.data(), body_.size()), false}};
    }

   private:
    const value_type& body_;
  };
};
