// The HTTP server: a listener, an accept loop on the calling thread, and
// every accepted connection served on one of the event loops in turn; the
// calling thread runs the first loop, every other loop gets a thread of its
// own. No time limits of any kind; no limit on connections but the
// descriptor table's: the accept loop pauses while the table is nearly full
// (accept_gate.hpp), with one log line when it stops and one when it goes
// on.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "http/event_loops.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"

// Opens the listener for `addr` (":3000" is port 3000 on every interface)
// and serves it with `router` for ever. Blocks the calling thread and
// returns only with a failure: the listener could not be opened
// ("listen tcp :3000: bind: address already in use"), or accepting failed
// in a way that is not temporary. The router must outlive the process.
Result<void> listenAndServe(std::string_view addr, const Router& router, EventLoops& loops);

// Serves an open listener (see listenAndServe).
Result<void> serveListener(Listener listener, const Router& router, EventLoops& loops);
