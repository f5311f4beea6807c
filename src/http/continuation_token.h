#pragma once
// A completion token adapter that marks its handler as a continuation of the caller.
// A connection's coroutine starts each read or write from within the previous one's
// completion, so an operation that completes at once (a write the socket takes whole)
// can be queued for the same worker thread instead of waking another one to resume it.

#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>

template <typename Token>
struct AsContinuation {
  Token token;
};

/// `token`, whose handlers report themselves as continuations.
template <typename Token>
constexpr AsContinuation<std::decay_t<Token>> as_continuation(Token&& token) {
  return {std::forward<Token>(token)};
}

template <typename Handler>
struct ContinuationHandler {
  template <typename... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  Handler handler;
};

template <typename Handler>
inline bool asio_handler_is_continuation(ContinuationHandler<Handler>*) {
  return true;
}

namespace boost::asio {

template <typename Token, typename... Signatures>
struct async_result<AsContinuation<Token>, Signatures...> : async_result<Token, Signatures...> {
  using base = async_result<Token, Signatures...>;

  template <typename Initiation>
  struct InitWrapper {
    template <typename Handler, typename... Args>
    void operator()(Handler&& handler, Args&&... args) {
      std::move(initiation)(
          ContinuationHandler<std::decay_t<Handler>>{std::forward<Handler>(handler)},
          std::forward<Args>(args)...);
    }
    Initiation initiation;
  };

  template <typename Initiation, typename RawToken, typename... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    return base::initiate(InitWrapper<std::decay_t<Initiation>>{std::forward<Initiation>(initiation)},
                          std::forward<RawToken>(token).token, std::forward<Args>(args)...);
  }
};

template <template <typename, typename> class Associator, typename Handler,
          typename DefaultCandidate>
struct associator<Associator, ContinuationHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const ContinuationHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const ContinuationHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

}  // namespace boost::asio
