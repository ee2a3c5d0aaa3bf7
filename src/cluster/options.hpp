// The command line of chat-cluster:
//   chat-cluster [--redis HOST:PORT|/path/to/socket] [--redis-auth-file FILE]
//                [--sentinel HOST:PORT[,HOST:PORT...] [--master NAME] [--sentinel-auth-file FILE]]
//                [--min-replicas N] [--listen HOST:PORT] [--stream NAME] [--metrics HOST:PORT]
//                [--history-limit N] [--log-texts yes|no]
// Each option also takes the form --name=value. The credentials files are
// read once, at start, after the command line (redis_auth.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"

struct ClusterOptions {
    RedisAddress redis{.host = "127.0.0.1", .port = 6379};
    // --sentinel: the node follows the primary these sentinels name for
    // `master`, instead of one fixed --redis. Empty without it.
    std::vector<RedisAddress> sentinels;
    std::string master = "mymaster";
    // Replicas that must hold an entry before it is delivered: 1 by
    // default with --sentinel, 0 (none waited for) otherwise.
    int minReplicas = 0;
    std::string listen = ":3000";
    std::string stream = "chat";
    std::string authFile;          // --redis-auth-file, empty when not given
    std::string sentinelAuthFile;  // --sentinel-auth-file, empty when not given
    std::optional<RedisAuth> sentinelAuth;  // read from sentinelAuthFile
    std::string metrics;   // --metrics: the metrics listener's address, empty for none
    std::size_t historyLimit = 0;  // --history-limit: the newest messages kept, 0 for all
    bool logTexts = true;  // --log-texts: whether each message's log line holds its text
    bool help = false;     // --help: print the usage and do nothing else
};

// The usage text printed by --help and after a bad command line.
extern const std::string_view clusterUsage;

// Parses the arguments after the program name.
Result<ClusterOptions> parseClusterOptions(std::span<const std::string_view> args);

// Reads the credentials files that the command line named, if any, into the
// Redis address and the sentinels' credentials. A file that cannot serve is
// not a mistake on the command line, so the caller reports it without the
// usage.
Result<void> readClusterCredentials(ClusterOptions& options);
