#include "http/read_event.h"

#include <boost/version.hpp>

// Written against the epoll reactor of Boost 1.81 (Debian 12's), whose per-socket state
// keeps a flag "try the next read at once", cleared only by an end of stream. The flag and
// the socket's reactor state are private; they are reached here, and only here, through
// the one door the language leaves open to a private member: naming it in an explicit
// instantiation. Any other version or reactor keeps Asio's own behaviour.
#if BOOST_VERSION == 108100 && defined(BOOST_ASIO_HAS_EPOLL) && \
    !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#define VISTREL_READ_EVENTS 1
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/reactive_socket_service.hpp>
#endif

#ifdef VISTREL_READ_EVENTS

namespace {

namespace asio = boost::asio;
using Socket = asio::basic_socket<asio::ip::tcp, asio::any_io_executor>;
using SocketImpl = asio::detail::io_object_impl<asio::detail::reactive_socket_service<asio::ip::tcp>,
                                                asio::any_io_executor>;
using ReactorState = asio::detail::epoll_reactor::descriptor_state;
using ReactorMutex = asio::detail::conditionally_enabled_mutex;
constexpr int READ_OP = asio::detail::epoll_reactor::read_op;
constexpr int OPS = asio::detail::epoll_reactor::max_ops;

// Each tag declares `member(Tag)`; the explicit instantiation of Expose below that names
// the private member defines it to return that member's pointer.
template <typename Tag, typename Tag::type Pointer>
struct Expose {
  friend typename Tag::type member(Tag) { return Pointer; }
};

struct SocketImplTag {
  using type = SocketImpl Socket::*;
  friend type member(SocketImplTag);
};
struct TryAtOnceTag {
  using type = bool (ReactorState::*)[OPS];
  friend type member(TryAtOnceTag);
};
struct StateMutexTag {
  using type = ReactorMutex ReactorState::*;
  friend type member(StateMutexTag);
};

template struct Expose<SocketImplTag, &Socket::impl_>;
template struct Expose<TryAtOnceTag, &ReactorState::try_speculative_>;
template struct Expose<StateMutexTag, &ReactorState::mutex_>;

}  // namespace

namespace {

// The reactor's state for `socket`: null when closed or never registered.
ReactorState* reactor_state(asio::ip::tcp::socket& socket) {
  Socket& base = socket;
  return (base.*member(SocketImplTag())).get_implementation().reactor_data_;
}

}  // namespace

void expect_read_event(asio::ip::tcp::socket& socket) {
  ReactorState* state = reactor_state(socket);
  if (state == nullptr) return;
  ReactorMutex::scoped_lock lock(state->*member(StateMutexTag()));
  (state->*member(TryAtOnceTag()))[READ_OP] = false;
}

bool expects_read_event(asio::ip::tcp::socket& socket) {
  ReactorState* state = reactor_state(socket);
  if (state == nullptr) return false;
  ReactorMutex::scoped_lock lock(state->*member(StateMutexTag()));
  return !(state->*member(TryAtOnceTag()))[READ_OP];
}

bool read_events_supported() { return true; }

#else

void expect_read_event(boost::asio::ip::tcp::socket&) {}

bool expects_read_event(boost::asio::ip::tcp::socket&) { return false; }

bool read_events_supported() { return false; }

#endif
