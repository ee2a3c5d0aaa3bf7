/*
 * Builds a ClusterOptions from the command line, and keeps file reading in a separate call.
 * parseClusterOptions walks the arguments, splits each into a name and a value, and hands the pair
 * to apply, which checks and stores it while Given records which options appeared. After the walk,
 * settle uses those marks to refuse combinations and to fill the one default that depends on
 * --sentinel, so the order of the options does not matter. readClusterCredentials comes last,
 * since it opens the paths the parse stored. The first error ends the work and is returned.
 */
#include "cluster/options.hpp"

#include <charconv>

// The defaults quoted here repeat by hand the initialisers in ClusterOptions and the rule in
// settle, so a change there needs the same change here.
const std::string_view clusterUsage =
    "usage: chat-cluster [--redis HOST:PORT|/path/to/socket] [--redis-auth-file FILE]\n"
    "                    [--sentinel HOST:PORT[,HOST:PORT...] [--master NAME] [--sentinel-auth-file FILE]]\n"
    "                    [--min-replicas N] [--listen HOST:PORT] [--stream NAME] [--metrics HOST:PORT]\n"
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
    "  --sentinel ADDR[,ADDR...]\n"
    "                  instead of --redis: follow the primary that these sentinels name,\n"
    "                  asking them in turn, and again whenever the primary is lost or is\n"
    "                  not a primary any more\n"
    "  --master NAME   the name the sentinels know the primary by (default mymaster)\n"
    "  --sentinel-auth-file FILE\n"
    "                  sign in to the sentinels with the credentials in FILE (same form)\n"
    "  --min-replicas N\n"
    "                  deliver an entry only once N replicas hold it, and append again what\n"
    "                  they did not confirm (default 1 with --sentinel, 0 otherwise)\n"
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

// What the command line gave, beyond the values: some options only make
// sense together, and some defaults depend on others.
struct Given {
    bool redis = false;
    bool sentinel = false;
    bool master = false;
    // Tells an explicit 0 from an absent option: with --sentinel, the first stays 0 and the second
    // becomes 1.
    bool minReplicas = false;
};

// The most replicas one can ask for: far above any real deployment, so a
// typo does not go unnoticed as a number Redis accepts.
constexpr int maxMinReplicas = 100;

// Parses the comma-separated pieces in order and fails on the first bad one, so a success holds at
// least one address. An empty piece, as after a trailing comma, is parsed like the others.
Result<std::vector<RedisAddress>> parseSentinels(std::string_view list) {
    std::vector<RedisAddress> sentinels;
    for (;;) {
        std::string_view one = list.substr(0, list.find(','));
        auto address = parseRedisAddress(one);
        if (!address) return Error{"--sentinel: " + address.error().text};
        sentinels.push_back(std::move(*address));
        // Equal sizes mean no comma was left. For "a:1,b:2" the first piece has 3 of 7 characters,
        // 4 are removed with the comma, and "b:2" then matches in full.
        if (one.size() == list.size()) return sentinels;
        list.remove_prefix(one.size() + 1);
    }
}

Result<int> parseMinReplicas(std::string_view text) {
    int n = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character that is not part of the number, so the end check is
    // what refuses "2x". Empty or overflowing text sets ec, and "-1" parses but is out of range.
    if (ec != std::errc{} || end != text.data() + text.size() || n < 0 || n > maxMinReplicas)
        return Error{"--min-replicas: want a number from 0 to " + std::to_string(maxMinReplicas)};
    return n;
}

// Applies one "--name value" pair to `options`; the credentials files are
// only named here, and read once the whole line is parsed.
Result<void> apply(ClusterOptions& options, Given& given, std::string_view name, std::string_view value) {
    if (name == "--redis") {
        auto address = parseRedisAddress(value);
        if (!address) return address.error();
        options.redis = std::move(*address);
        given.redis = true;
    } else if (name == "--redis-auth-file") {
        // An empty path means "not given" to readClusterCredentials, which would then skip the
        // file without a word.
        if (value.empty()) return Error{"--redis-auth-file: the path is empty"};
        options.authFile = value;
    } else if (name == "--sentinel") {
        auto sentinels = parseSentinels(value);
        if (!sentinels) return sentinels.error();
        // A repeated --sentinel replaces the earlier list instead of adding to it.
        options.sentinels = std::move(*sentinels);
        given.sentinel = true;
    } else if (name == "--master") {
        if (value.empty()) return Error{"--master: the name is empty"};
        options.master = value;
        given.master = true;
    } else if (name == "--sentinel-auth-file") {
        if (value.empty()) return Error{"--sentinel-auth-file: the path is empty"};
        options.sentinelAuthFile = value;
    } else if (name == "--min-replicas") {
        auto n = parseMinReplicas(value);
        if (!n) return n.error();
        options.minReplicas = *n;
        given.minReplicas = true;
    } else if (name == "--listen") {
        options.listen = value;
    } else if (name == "--stream") {
        if (value.empty()) return Error{"--stream: the name is empty"};
        options.stream = value;
    } else if (name == "--metrics") {
        // An empty address stands for no metrics listener, so accepting one would turn the option
        // into nothing.
        if (value.empty()) return Error{"--metrics: the address is empty"};
        options.metrics = value;
    } else if (name == "--history-limit") {
        // Parsed straight into the field, whose unsigned type makes from_chars refuse a minus
        // sign. Zero is refused because the field uses it for "keep everything".
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.historyLimit);
        if (ec != std::errc() || end != value.data() + value.size() || options.historyLimit == 0)
            return Error{"--history-limit: want a number of messages from 1 up, not \"" + std::string(value) + "\""};
    } else if (name == "--log-texts") {
        if (value != "yes" && value != "no") return Error{"--log-texts: want yes or no, not \"" + std::string(value) + "\""};
        options.logTexts = value == "yes";
    }
    return {};
}

// Has to list the names that apply handles. One missing here is reported as unknown; one listed
// only here would have its value dropped, since apply ends in success for a name it does not
// match.
bool takesValue(std::string_view name) {
    for (std::string_view known : {"--redis", "--redis-auth-file", "--sentinel", "--master", "--sentinel-auth-file",
                                   "--min-replicas", "--listen", "--stream", "--metrics", "--history-limit",
                                   "--log-texts"}) {
        if (name == known) return true;
    }
    return false;
}

// The options that depend on one another, once every one is known.
Result<void> settle(ClusterOptions& options, const Given& given) {
    if (given.redis && given.sentinel) return Error{"--redis and --sentinel: give one of them"};
    if (!given.sentinel) {
        if (given.master) return Error{"--master: only with --sentinel"};
        // Needs no mark in Given: apply refuses an empty path, so a non-empty field proves the
        // option was there.
        if (!options.sentinelAuthFile.empty()) return Error{"--sentinel-auth-file: only with --sentinel"};
    }
    if (given.sentinel && !given.minReplicas) options.minReplicas = 1;
    return {};
}

}  // namespace

Result<ClusterOptions> parseClusterOptions(std::span<const std::string_view> args) {
    ClusterOptions options;
    Given given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // The walk goes on, so a mistake elsewhere on the line is still reported as an error.
            options.help = true;
            continue;
        }
        // Only the first "=" splits: "--stream=a=b" names the stream "a=b". Without one, the name
        // is the whole argument.
        std::string_view name = arg.substr(0, arg.find('='));
        if (!takesValue(name)) return Error{"unknown argument \"" + std::string(arg) + "\""};
        std::string_view value;
        // A shorter name means there was an "=", so "--stream=" gives an empty value and does not
        // take the next argument.
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            // Taken whatever it looks like, even "--help"; moving i on keeps it from being read
            // again as an option.
            value = args[++i];
        } else {
            return Error{std::string(name) + ": missing value"};
        }
        if (auto applied = apply(options, given, name, value); !applied) return applied.error();
    }
    if (auto settled = settle(options, given); !settled) return settled.error();
    return options;
}

Result<void> readClusterCredentials(ClusterOptions& options) {
    if (!options.authFile.empty()) {
        auto auth = readRedisAuthFile(options.authFile);
        if (!auth) return auth.error();
        // Used with --sentinel too: RedisLink copies these credentials to the primary the
        // sentinels name.
        options.redis.auth = std::move(*auth);
    }
    if (!options.sentinelAuthFile.empty()) {
        // Names the option because the default would blame --redis-auth-file in an error.
        auto auth = readRedisAuthFile(options.sentinelAuthFile, "--sentinel-auth-file");
        if (!auth) return auth.error();
        options.sentinelAuth = std::move(*auth);
    }
    return {};
}
