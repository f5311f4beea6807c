#pragma once
// After each read that returns data, Asio's reactor tries the socket again before it
// waits for the next event: on a keep-alive connection that is one `recv` per request
// that finds nothing (the client waits for the answer), a third of the system calls of
// a small request. Only an end of stream counts as having emptied the socket. A read that
// took less than it offered also emptied it, as nginx reasons too: this tells the reactor.

#include <boost/asio/ip/tcp.hpp>

/// Tells `socket`'s reactor that its receive queue was found empty, so that the next read
/// waits for the reactor's next event on it instead of asking the socket first. Any event
/// the reactor takes on it later undoes this, as an event undoes an end of stream.
///
/// Only from the thread that runs the socket's context, within the handler in which the
/// queue was found empty: the reactor has then taken no event on the socket since, and
/// bytes that came meanwhile still have theirs to come.
void expect_read_event(boost::asio::ip::tcp::socket& socket);

/// Whether the reactor was told so and has taken no event on `socket` since: then it holds
/// nothing, or the bytes it holds have an event still to come.
bool expects_read_event(boost::asio::ip::tcp::socket& socket);

/// Whether this build's reactor is the one the two above were written for. With any
/// other, they do nothing and say no.
bool read_events_supported();
