// Hub: the one owner of the chat's shared state, the set of connected
// clients and the history of every message since the process started.
//
// Other threads reach it only through three capacity-0 queues: `register_`
// (a new client), `unregister` (a finished client) and `broadcast` (a new
// message). `run`, on the hub's own thread, takes one event at a time and
// answers by putting renderings into the clients' `send` queues and by
// closing a client's queue when it leaves.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/handoff.hpp"
#include "chat/message.hpp"

struct Client;

// Turns a message into the bytes every recipient gets; getMessageTemplate
// by default, replaceable so tests can watch what the hub renders.
using Renderer = std::function<std::string(const Message&)>;

class Hub {
public:
    explicit Hub(Renderer render);

    // The hub's event loop; never returns.
    [[noreturn]] void run();

    // Waits for one event and handles it completely (a replay included).
    void step();

    std::shared_mutex mu;  // taken only by the hub thread, see step()
    std::unordered_map<std::shared_ptr<Client>, bool> clients;

private:
    HandoffGroup inbox_;  // the three queues below wait together on it

public:
    Handoff<std::shared_ptr<const Message>> broadcast{inbox_};
    Handoff<std::shared_ptr<Client>> register_{inbox_};  // "register" is reserved in C++
    Handoff<std::shared_ptr<Client>> unregister{inbox_};

    std::vector<std::shared_ptr<const Message>> messages;  // the history, oldest first

private:
    void registerClient(const std::shared_ptr<Client>& client);
    void unregisterClient(const std::shared_ptr<Client>& client);
    void broadcastMessage(std::shared_ptr<const Message> message);

    Renderer render_;
};

// The hub of the process, with an empty client set and history.
std::shared_ptr<Hub> NewHub();
