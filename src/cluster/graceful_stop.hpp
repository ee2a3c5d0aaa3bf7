// Graceful stop: on SIGTERM (a service manager stopping the node, a rolling
// restart) the node tells every participant it is going away, so their
// pages go to another node at once instead of waiting for a dead
// connection to show, and hands Redis the messages it still holds:
//   1. one log line, "chat-cluster: stopping (SIGTERM)";
//   2. every participant's connection, and any made from then on, ends
//      with what is queued for it and a close frame 1001 (going away);
//   3. once every participant has left and the publisher has appended
//      everything, or after stopWithin at the latest, the process ends
//      with status 0.
#pragma once

#include <chrono>
#include <memory>

class Hub;
class Publisher;

// Long enough for pages to answer the close frame and for a backlog to
// reach Redis, well within any service manager's stop timeout.
inline constexpr std::chrono::seconds stopWithin{3};

// Blocks SIGTERM in the calling thread, and so in every thread it starts
// afterwards (call it before any), and starts the thread that waits for it.
void stopGracefullyOnSigterm(std::shared_ptr<Hub> hub, std::shared_ptr<Publisher> publisher);
