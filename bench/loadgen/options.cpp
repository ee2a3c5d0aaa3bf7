/*
 * Turns the command line into an Options: the mode first, then pairs of name and value, each
 * overwriting the default its field starts with. Values are converted as they are met, while
 * ranges are checked after the loop, so options may come in any order and a repeated one keeps its
 * last value. Problems end in usage(), which exits, so callers get no error to handle.
 */
#include "options.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Never returns, which lets the checks below run on without an else. A null problem prints the
// usage alone, for when the specific message is already out or no mode was given. Status 2 stays
// distinct from the 0 and 1 of a run.
[[noreturn]] void usage(const char* problem) {
    if (problem) std::fprintf(stderr, "loadgen: %s\n", problem);
    std::fprintf(stderr,
                 "usage:\n"
                 "  loadgen fanout --port P --clients N --messages M --window W [--payload-bytes B]\n"
                 "  loadgen join   (as fanout) [--join-every-ms J]\n"
                 "  loadgen idle   --port P --clients N --hold S\n"
                 "  loadgen replay --port P --history H [--window W] [--payload-bytes B] [--checkpoint C --hold S]\n"
                 "common options:\n"
                 "  --path /ws           the WebSocket path (/ws)\n"
                 "  --split-port P2      every odd-numbered client connects to P2 (a second node of a cluster)\n"
                 "  --marker L           markers begin with L (m, q, w or z; m): generators sharing a server\n"
                 "                       with a sender each count only their own messages\n"
                 "  --concurrency C      handshakes in progress at once (256)\n"
                 "  --connect-timeout S  limit for connecting every client (120)\n"
                 "  --stall S            end a run when no marker arrived for S seconds (15)\n"
                 "  --timeout S          hard limit of the measured phase (300)\n"
                 "  --settle-ms T        pause between the last handshake and the first send (300)\n");
    std::exit(2);
}

double number(std::string_view name, const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // The first test catches text with no number at its start, the empty string included; the
    // second catches leftovers, as in "10s". Fractions and exponents pass, so an integer option
    // given "1e4" becomes 10000 and "2.9" is cut to 2.
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "loadgen: %.*s wants a number, not \"%s\"\n", int(name.size()), name.data(), text);
        usage(nullptr);
    }
    return value;
}

}  // namespace

Options parseOptions(int argc, char** argv) {
    if (argc < 2) usage(nullptr);
    Options o;
    o.mode = argv[1];
    if (o.mode != "fanout" && o.mode != "join" && o.mode != "idle" && o.mode != "replay") usage("unknown mode");
    for (int i = 2; i < argc; i += 2) {
        std::string_view name = argv[i];
        // Must come before argv[i + 1] is used: a trailing name without a value would otherwise
        // pass on the null that ends argv.
        if (i + 1 >= argc) usage("an option lacks its value");
        const char* value = argv[i + 1];
        if (name == "--path") o.path = value;
        else if (name == "--port") o.port = int(number(name, value));
        else if (name == "--split-port") o.splitPort = int(number(name, value));
        else if (name == "--clients") o.clients = int(number(name, value));
        else if (name == "--messages") o.messages = long(number(name, value));
        else if (name == "--window") o.window = int(number(name, value));
        else if (name == "--payload-bytes") o.payloadBytes = int(number(name, value));
        else if (name == "--marker") o.marker = value[0];
        else if (name == "--hold") o.hold = number(name, value);
        else if (name == "--history") o.history = long(number(name, value));
        else if (name == "--join-every-ms") o.joinEveryMs = int(number(name, value));
        else if (name == "--checkpoint") o.checkpoint = long(number(name, value));
        else if (name == "--concurrency") o.concurrency = int(number(name, value));
        else if (name == "--connect-timeout") o.connectTimeout = number(name, value);
        else if (name == "--stall") o.stall = number(name, value);
        else if (name == "--timeout") o.timeout = number(name, value);
        else if (name == "--settle-ms") o.settleMs = int(number(name, value));
        else usage("unknown option");
    }
    // The default of 0 fails here too, which makes --port mandatory in every mode.
    if (o.port <= 0 || o.port > 65535) usage("--port must be 1..65535");
    if (o.splitPort < 0 || o.splitPort > 65535) usage("--split-port must be 1..65535");
    if (o.clients < 1) usage("--clients must be at least 1");
    if (o.window < 1) usage("--window must be at least 1");
    // Not a letter the stock fragment's markup or a hexadecimal id could
    // put before digits and an "x".
    if (std::string_view("mqwz").find(o.marker) == std::string_view::npos) usage("--marker must be m, q, w or z");
    if (o.concurrency < 1) usage("--concurrency must be at least 1");
    // Checked only for the modes that send this many; the others ignore the field.
    if ((o.mode == "fanout" || o.mode == "join") && o.messages < 1) usage("--messages must be at least 1");
    if (o.joinEveryMs < 1) usage("--join-every-ms must be at least 1");
    if (o.mode == "replay" && o.history < 1) usage("--history must be at least 1");
    // Equality is refused because replay stores history - checkpoint messages after the pause:
    // with a history of 10000, a checkpoint of 9999 still leaves one to store.
    if (o.checkpoint < 0 || (o.checkpoint > 0 && o.checkpoint >= o.history)) usage("--checkpoint must lie below --history");
    return o;
}
