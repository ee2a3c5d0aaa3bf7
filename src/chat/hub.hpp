// Hub: the one owner of the chat's shared state, the set of connected
// clients and the history of every message since the process started.
//
// Other threads reach it only through capacity-0 queues: `register_` (a
// new client), `unregister` (a finished client), `broadcast` (a new
// message) and `goAway` (the process is ending). `run`, on the hub's own
// thread, takes one event at a time and answers by putting renderings into the clients' `send` queues and by
// closing a client's queue when it leaves. While some client is far
// behind, it takes the next message to broadcast no faster than one a
// millisecond (BroadcastPace), so a backlog of waiting messages does not
// drop clients who read.
//
// A broadcast event takes the messages waiting in `broadcast` as one run,
// up to maxBroadcastRun of them (one at a time while paced): a burst from
// one sender, or from many at once, costs one template read and one take
// of each client's queue.
//
// The history is every message since the process started, or only the
// newest `historyLimit` of them when that is set (a node of a long-lived
// room). Going away (goAway) closes every connection with 1001 before the
// process ends.
//
// Rendering: the message template is read once per event. A broadcast
// renders each message once and queues the same immutable bytes for every
// recipient. The history keeps the messages themselves; only the newest
// renderings are kept beside them, within a budget (RecentRenderings), and
// a replay renders the rest again.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/handoff.hpp"
#include "chat/broadcast_pace.hpp"
#include "chat/hub_stats.hpp"
#include "chat/message.hpp"
#include "chat/message_template.hpp"
#include "chat/recent_renderings.hpp"
#include "chat/wake_batch.hpp"

struct Client;

class Hub {
public:
    // Reads the message template as it is now: MessageTemplate::load by
    // default, replaceable so tests can watch what the hub renders.
    using TemplateLoader = std::function<MessageTemplate()>;

    explicit Hub(TemplateLoader loadTemplate);

    // The hub's event loop; never returns.
    [[noreturn]] void run();

    // Waits for one event and handles it completely (a replay included).
    void step();

    std::shared_mutex mu;  // taken only by the hub thread, see step()
    std::unordered_map<std::shared_ptr<Client>, bool> clients;

private:
    HandoffGroup inbox_;  // the queues below wait together on it

public:
    Handoff<std::shared_ptr<const Message>> broadcast{inbox_};
    Handoff<std::shared_ptr<Client>> register_{inbox_};  // "register" is reserved in C++
    Handoff<std::shared_ptr<Client>> unregister{inbox_};
    // The process is about to end: every client's queue is closed, and its
    // write pump ends with a close frame that says "going away" (1001), as
    // does anyone who registers from then on.
    Handoff<bool> goAway{inbox_};
    std::atomic<bool> goingAway{false};  // set by the hub before the queues close

    std::deque<std::shared_ptr<const Message>> messages;  // the history, oldest first

    // The most messages the history keeps, the oldest going first; 0 for
    // no bound. Set before the hub runs.
    std::size_t historyLimit = 0;

    HubStats stats;

    // Where a read pump's new messages go, a run of them read in one pass.
    // By default the hub's own `broadcast`, all at once, returning when the
    // hub has taken the last; a node of a cluster replaces it before serving
    // with the publisher that appends to the shared stream, whose reader
    // then feeds `broadcast` in the stream's order.
    using Publish = std::function<asio::awaitable<void>(MessageRun)>;
    Publish publish;

    // The most renderings that the last broadcast left waiting in one
    // client's queue (0 with no client): the hub paces the next broadcast
    // by it (BroadcastPace).
    std::size_t mostWaiting = 0;

private:
    void registerClient(const std::shared_ptr<Client>& client);
    void giveUp(const std::shared_ptr<Client>& client);
    void unregisterClient(const std::shared_ptr<Client>& client);
    void broadcastRun(MessageRun run);
    void replay(const std::shared_ptr<Client>& client);
    void closeEveryone();
    void keepWithinLimit();

    // The rendering of history message `index` (counted in `messages`) made with `tmpl`: kept from
    // before if it is among the newest and made with the same template
    // bytes, else made now.
    Rendering renderingOf(std::size_t index, const MessageTemplate& tmpl);

    TemplateLoader loadTemplate_;
    BroadcastPace pace_;
    RecentRenderings recent_;  // by a message's number since the start, trimmed ones counted
    std::size_t trimmed_ = 0;   // messages the history has let go of
    WakeBatch wakes_;
};

// The hub of the process, with an empty client set and history.
std::shared_ptr<Hub> NewHub();
