// The chat's HTTP side: the route table (the page at "/", participants at
// "/ws") served on one address until serving fails.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "http/listener.hpp"

class Hub;

// Serves the chat page and /ws for `hub` on `addr` (":3000", or
// "127.0.0.1:3001"). Blocks the calling thread; returns only with the
// failure that ended serving. Called once per process.
Result<void> serveChat(std::shared_ptr<Hub> hub, std::string_view addr);

// The same on a listener already open (a caller that reports it open first).
Result<void> serveChat(std::shared_ptr<Hub> hub, Listener listener);
