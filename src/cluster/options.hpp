// The command line of chat-cluster:
//   chat-cluster [--redis HOST:PORT|/path/to/socket] [--redis-auth-file FILE]
//                [--listen HOST:PORT] [--stream NAME] [--metrics HOST:PORT]
//                [--history-limit N] [--log-texts yes|no]
// Each option also takes the form --name=value. The credentials file is read
// once, at start, after the command line (redis_auth.hpp).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cluster/redis_address.hpp"

struct ClusterOptions {
    RedisAddress redis{.host = "127.0.0.1", .port = 6379};
    std::string listen = ":3000";
    std::string stream = "chat";
    std::string authFile;  // --redis-auth-file, empty when not given
    std::string metrics;   // --metrics: the metrics listener's address, empty for none
    std::size_t historyLimit = 0;  // --history-limit: the newest messages kept, 0 for all
    bool logTexts = true;  // --log-texts: whether each message's log line holds its text
    bool help = false;     // --help: print the usage and do nothing else
};

// The usage text printed by --help and after a bad command line.
extern const std::string_view clusterUsage;

// Parses the arguments after the program name.
Result<ClusterOptions> parseClusterOptions(std::span<const std::string_view> args);

// Reads the credentials file that the command line named, if any, into the
// Redis address. A file that cannot serve is not a mistake on the command
// line, so the caller reports it without the usage.
Result<void> readClusterCredentials(ClusterOptions& options);
