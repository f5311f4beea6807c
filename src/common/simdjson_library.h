#pragma once
// simdjson, opened on first use instead of linked. The library is built against the shared
// C++ runtime, so linking it would load that runtime (and run its start-up) in every run of
// the executable, which costs short commands such as `health` about a millisecond; only
// reading request bodies and sidecars needs it.
//
// The executable calls three functions of the library by name; this module defines them and
// forwards each to the library's own, opening it the first time. Everything else simdjson
// does goes through the implementation object those calls hand out.

#include <string>

/// Opens the library unless that is done; false with the reason in `error` when it cannot be
/// opened. A process that will read JSON calls it before its threads are busy, so that the
/// first request does not wait for the load.
bool load_simdjson(std::string* error = nullptr);
