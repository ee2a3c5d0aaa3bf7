#include "chat/hub.hpp"

#include <mutex>

#include "base/log.hpp"
#include "chat/client.hpp"
#include "chat/message_template.hpp"

Hub::Hub(Renderer render) : render_(std::move(render)) {}

std::shared_ptr<Hub> NewHub() { return std::make_shared<Hub>(getMessageTemplate); }

void Hub::run() {
    for (;;) step();
}

void Hub::step() {
    // No queue has priority: among those with a waiting sender, one is
    // picked uniformly at random.
    switch (inbox_.wait({&register_, &unregister, &broadcast})) {
        case 0: registerClient(register_.take()); break;
        case 1: unregisterClient(unregister.take()); break;
        default: broadcastMessage(broadcast.take()); break;
    }
}

void Hub::registerClient(const std::shared_ptr<Client>& client) {
    {
        std::unique_lock lock(mu);
        clients[client] = true;
    }
    logLine("client registered " + client->id);

    // The whole history, oldest first, waiting for room as the client's
    // write pump drains the queue. If the queue is full and the write pump
    // has ended, nobody will make room again: give the client up the way a
    // slow one is dropped at a broadcast, so the hub never stalls on it.
    for (const auto& message : messages) {
        if (!client->send.putWaiting(render_(*message))) {
            std::unique_lock lock(mu);
            client->send.close();
            clients.erase(client);
            return;
        }
    }
}

void Hub::unregisterClient(const std::shared_ptr<Client>& client) {
    std::unique_lock lock(mu);
    auto it = clients.find(client);
    if (it == clients.end()) return;  // dropped earlier: nothing to do
    client->send.close();
    logLine("client unregistered " + client->id);
    clients.erase(it);
}

void Hub::broadcastMessage(std::shared_ptr<const Message> message) {
    // Shared is enough: only this thread ever touches the set or the history.
    std::shared_lock lock(mu);
    messages.push_back(message);
    for (auto it = clients.begin(); it != clients.end();) {
        Client& client = *it->first;
        if (client.send.offer(render_(*message))) {
            ++it;
            continue;
        }
        // A full queue: the client cannot keep up and is dropped, silently.
        client.send.close();
        it = clients.erase(it);
    }
}
