// chat-cluster: one node of a chat room shared by several processes through
// a Redis stream (see options.hpp for the command line). The same hub,
// pumps and pages as chat-server; only where a participant's message goes
// (the publisher) and where the hub's broadcasts come from (the subscriber)
// differ. The node takes participants once it has read the stream into its
// history, so newcomers get the room's history through the replay; its
// metrics listener, if any, answers from the start, not ready until then.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/descriptor_reserve.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "chat/client.hpp"
#include "chat/hub.hpp"
#include "chat/serve.hpp"
#include "cluster/graceful_stop.hpp"
#include "cluster/metrics_server.hpp"
#include "cluster/node_metrics.hpp"
#include "cluster/options.hpp"
#include "cluster/publisher.hpp"
#include "cluster/subscriber.hpp"

namespace {

// Messages held while Redis is out of reach: at 512 bytes each at most
// a few megabytes, enough for minutes of a busy room.
constexpr std::size_t pendingCapacity = 10000;
// How long the node waits for Redis before serving without it: a read that
// works comes within milliseconds while Redis is there.
constexpr std::chrono::seconds quietBeforeServing{1};

asio::awaitable<void> offerTo(std::shared_ptr<Publisher> publisher, MessageRun run) {
    for (std::shared_ptr<const Message>& message : run) publisher->offer(std::move(message));
    co_return;
}

// The fixed server, or the sentinels (each with their credentials) and
// the name of the primary they watch.
RedisTarget redisTarget(const ClusterOptions& options) {
    RedisTarget target{.redis = options.redis, .sentinels = std::nullopt};
    if (options.sentinels.empty()) return target;
    SentinelConfig config{.sentinels = options.sentinels, .master = options.master};
    for (RedisAddress& sentinel : config.sentinels) sentinel.auth = options.sentinelAuth;
    target.sentinels = std::move(config);
    return target;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parseClusterOptions(args);
    if (!options) {
        std::fprintf(stderr, "chat-cluster: %s\n%.*s", options.error().text.c_str(), static_cast<int>(clusterUsage.size()),
                     clusterUsage.data());
        return 2;
    }
    if (options->help) {
        std::fwrite(clusterUsage.data(), 1, clusterUsage.size(), stdout);
        return 0;
    }
    if (auto read = readClusterCredentials(*options); !read) {
        std::fprintf(stderr, "chat-cluster: %s\n", read.error().text.c_str());
        return 1;
    }

    panicOnUncaughtException();  // e.g. on the hub thread
    DescriptorReserve::process();
    logMessageTexts(options->logTexts);
    // Names this process's messages on the stream; a restarted node is a new one.
    auto node = newUuidV4();
    if (!node) fatal("node identifier: " + node.error().text);
    std::shared_ptr<Hub> hub = NewHub();
    hub->historyLimit = options->historyLimit;
    RedisTarget target = redisTarget(*options);
    // Waiting for replicas, an append is confirmed by its delivery.
    const bool confirmedByDelivery = options->minReplicas > 0;
    auto publisher = std::make_shared<Publisher>(target, options->stream, *node, pendingCapacity, confirmedByDelivery);
    if (options->historyLimit != 0) publisher->keepNewest(options->historyLimit);
    hub->publish = [publisher](MessageRun run) { return offerTo(publisher, std::move(run)); };
    auto subscriber = std::make_shared<Subscriber>(target, options->stream, *node, options->minReplicas, hub);
    if (confirmedByDelivery) subscriber->ownDelivered = [publisher](std::uint64_t seq) { publisher->confirmed(seq); };

    // Before any thread starts, so that all of them leave SIGTERM to it.
    stopGracefullyOnSigterm(hub, publisher);
    if (!options->metrics.empty()) {
        if (auto metrics = startMetricsServer(options->metrics, hub); !metrics) fatal(metrics.error().text);
    }
    std::thread([hub] { hub->run(); }).detach();
    std::thread([publisher] { publisher->run(); }).detach();
    std::thread([subscriber] { subscriber->run(); }).detach();

    subscriber->waitCaughtUp(quietBeforeServing);
    Result<Listener> listener = openListener(options->listen);
    if (!listener) fatal(listener.error().text);
    logLine("chat-cluster: taking participants at " + options->listen + " (stream " + options->stream + ", " +
            std::to_string(nodeMetrics().delivered.load()) + " messages of history read)");
    Result<void> served = serveChat(hub, *listener);
    fatal(served.error().text);
}
