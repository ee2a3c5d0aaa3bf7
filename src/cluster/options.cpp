#include "cluster/options.hpp"

#include <charconv>

const std::string_view clusterUsage =
    "usage: chat-cluster [--redis HOST:PORT|/path/to/socket] [--redis-auth-file FILE]\n"
    "                    [--listen HOST:PORT] [--stream NAME] [--metrics HOST:PORT]\n"
    "                    [--history-limit N] [--log-texts yes|no]\n"
    "\n"
    "One node of a chat room shared through a Redis stream: it serves the chat\n"
    "page at / and participants at /ws, appends their messages to the stream and\n"
    "delivers every entry of the stream to its participants, in stream order.\n"
    "\n"
    "  --redis ADDR    the Redis server, HOST:PORT or a Unix socket path (default 127.0.0.1:6379)\n"
    "  --redis-auth-file FILE\n"
    "                  sign in to Redis with the credentials in FILE, one line:\n"
    "                  PASSWORD (requirepass) or USER PASSWORD (an ACL user); read once,\n"
    "                  at start. Credentials Redis refuses end the node (status 1).\n"
    "  --listen ADDR   where to take HTTP connections (default :3000, every interface)\n"
    "  --stream NAME   the stream that holds the room (default chat)\n"
    "  --metrics ADDR  serve /metrics (Prometheus text format) and /ready on HOST:PORT,\n"
    "                  a listener of its own (default: none)\n"
    "  --history-limit N\n"
    "                  keep the newest N messages, in this node and on the stream\n"
    "                  (trimmed to about N as it is appended; default: every message)\n"
    "  --log-texts yes|no\n"
    "                  whether each message's log line holds its text, or only its\n"
    "                  length (default yes)\n"
    "  --help          print this text\n";

namespace {

// Applies one "--name value" pair to `options`; the credentials file is
// only named here, and read once the whole line is parsed.
Result<void> apply(ClusterOptions& options, std::string_view name, std::string_view value) {
    if (name == "--redis") {
        auto address = parseRedisAddress(value);
        if (!address) return address.error();
        options.redis = std::move(*address);
    } else if (name == "--redis-auth-file") {
        if (value.empty()) return Error{"--redis-auth-file: the path is empty"};
        options.authFile = value;
    } else if (name == "--listen") {
        options.listen = value;
    } else if (name == "--stream") {
        if (value.empty()) return Error{"--stream: the name is empty"};
        options.stream = value;
    } else if (name == "--metrics") {
        if (value.empty()) return Error{"--metrics: the address is empty"};
        options.metrics = value;
    } else if (name == "--history-limit") {
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.historyLimit);
        if (ec != std::errc() || end != value.data() + value.size() || options.historyLimit == 0)
            return Error{"--history-limit: want a number of messages from 1 up, not \"" + std::string(value) + "\""};
    } else if (name == "--log-texts") {
        if (value != "yes" && value != "no") return Error{"--log-texts: want yes or no, not \"" + std::string(value) + "\""};
        options.logTexts = value == "yes";
    }
    return {};
}

bool takesValue(std::string_view name) {
    return name == "--redis" || name == "--redis-auth-file" || name == "--listen" || name == "--stream" ||
           name == "--metrics" || name == "--history-limit" || name == "--log-texts";
}

}  // namespace

Result<ClusterOptions> parseClusterOptions(std::span<const std::string_view> args) {
    ClusterOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string_view name = arg.substr(0, arg.find('='));
        if (!takesValue(name)) return Error{"unknown argument \"" + std::string(arg) + "\""};
        std::string_view value;
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return Error{std::string(name) + ": missing value"};
        }
        if (auto applied = apply(options, name, value); !applied) return applied.error();
    }
    return options;
}

Result<void> readClusterCredentials(ClusterOptions& options) {
    if (options.authFile.empty()) return {};
    auto auth = readRedisAuthFile(options.authFile);
    if (!auth) return auth.error();
    options.redis.auth = std::move(*auth);
    return {};
}
