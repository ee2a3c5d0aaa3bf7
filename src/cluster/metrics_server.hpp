// The node's metrics listener, on an address of its own, apart from the
// chat's routes, for scrapers, balancers and service managers:
//   GET /metrics  the metrics page (metrics_page.hpp)
//   GET /ready    200 "ready" while the node is connected to Redis and
//                 caught up with the stream, else 503 and what is missing
// Any other path is 404, any other method than GET and HEAD 405. It runs
// one event loop on a thread of its own, so a busy room does not hold up
// a scrape, nor a scrape the room.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"

class Hub;

// Opens the listener on `addr` (as --listen takes it) and serves it from
// then on. A listener that cannot be opened is the failure; one that fails
// later ends the process, as the chat's listener does.
Result<void> startMetricsServer(std::string_view addr, std::shared_ptr<Hub> hub);
