// The opening handshake: its checks in order, the refusal reply, the
// success response and the connection taken over from the HTTP server.
#include <gtest/gtest.h>

#include <vector>

#include "loopback.hpp"
#include "http/status.hpp"
#include "websocket/upgrader.hpp"

namespace {

using namespace wstest;

// Records what a handler answers; hijack() hands over the loopback's server
// socket with the bytes given as already buffered.
class FakeResponseWriter : public ResponseWriter {
public:
    explicit FakeResponseWriter(Loopback& lo) : lo_(lo) {}

    Headers& header() override { return headers; }
    // The first status wins and 0 means nothing was answered yet, so a write() after an explicit
    // writeHeader(403) leaves 403 in place.
    void writeHeader(int s) override {
        if (status == 0) status = s;
    }
    asio::awaitable<Result<void>> write(std::string_view data) override {
        writeHeader(200);
        body.append(data);
        co_return Result<void>{};
    }
    // Counts the attempt before it can fail, so hijacks == 0 proves that the connection was not
    // asked for. Success moves the socket out of the Loopback: lo_.server still has a value, but a
    // moved-from one, so one Loopback serves one takeover.
    Result<HijackedConnection> hijack() override {
        ++hijacks;
        if (hijackFailure) return Error{*hijackFailure};
        return HijackedConnection{std::move(*lo_.server), buffered};
    }

    Headers headers;
    int status = 0;
    std::string body;
    int hijacks = 0;
    std::string buffered;
    std::optional<std::string> hijackFailure;

private:
    Loopback& lo_;
};

// The sample key of RFC 6455, which also gives the accept value for it; that lets the table
// compare the response with a fixed text.
const char sampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

// A request that passes every check, so each case varies or breaks it from a known good start. It
// has no Origin header, and the host carries a port because the origin cases compare against
// example.com:8080.
Request upgradeRequest() {
    Request r;
    r.method = "GET";
    r.target = r.path = "/ws";
    r.host = "example.com:8080";
    r.headers.add("Host", "example.com:8080");
    r.headers.add("Connection", "Upgrade");
    r.headers.add("Upgrade", "websocket");
    r.headers.add("Sec-WebSocket-Version", "13");
    r.headers.add("Sec-WebSocket-Key", sampleKey);
    return r;
}

// What upgrade() returned (futures need a default-constructible value).
struct Outcome {
    std::optional<Result<std::shared_ptr<Conn>>> result;
};

// Runs upgrade() as a coroutine on the server's thread and blocks the test until it ends, so
// lo.start() must come first. The lambda refers to the caller's writer and request, while the
// settings live in the coroutine and so last across its suspensions.
Result<std::shared_ptr<Conn>> runUpgrade(Loopback& lo, FakeResponseWriter& w, Request& r) {
    auto done = lo.spawn([&]() -> asio::awaitable<Outcome> {
        const Upgrader settings;
        // Kept out of a braced initialiser: g++ 12 mishandles co_await there.
        Result<std::shared_ptr<Conn>> upgraded = co_await upgrade(w, r, settings);
        Outcome out;
        out.result.emplace(std::move(upgraded));
        co_return out;
    });
    return *waitFor(done).result;
}

// One request change and what the handshake makes of it.
struct HandshakeCase {
    const char* name;
    std::function<void(Request&)> change;
    int status;          // 0: accepted
    std::string reason;  // the failure text when refused
};

// The texts are compared in full, so changed wording in a refusal fails the table. This prefix has
// to be defined before the steps built from it, since these strings are initialised in the order
// they are written.
const std::string notWebsocket = "websocket: the client is not using the websocket protocol: ";
const std::string step1 = notWebsocket + "'upgrade' token not found in 'Connection' header";
const std::string step2 = notWebsocket + "'websocket' token not found in 'Upgrade' header";
const std::string step3 = notWebsocket + "request method is not GET";
const std::string step4 = "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
const std::string step5 = "websocket: request origin not allowed by Upgrader.checkOrigin";
const std::string step6 =
    "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in length";

// The lambda copies name and value because it is kept in the table and runs after this call has
// returned.
auto setHeader(std::string name, std::string value) {
    return [=](Request& r) { r.headers.set(name, value); };
}
auto removeHeader(std::string name) {
    return [=](Request& r) { r.headers.remove(name); };
}

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(Handshake, ChecksRunInOrderAndTheFirstFailureDecides) {
    const HandshakeCase& c = GetParam();
    Loopback lo;
    lo.start();
    FakeResponseWriter w(lo);
    Request r = upgradeRequest();
    c.change(r);
    Result<std::shared_ptr<Conn>> result = runUpgrade(lo, w, r);

    if (c.status == 0) {
        ASSERT_TRUE(result.ok()) << result.error().text;
        EXPECT_EQ(w.status, 0);  // nothing went through the HTTP server
        // 129 is the exact length of the response below: 34 + 20 + 21 + 52 bytes for its four
        // lines and 2 for the blank one. Asking for more would wait until the peer's time limit.
        std::string response = lo.receive(129);
        EXPECT_EQ(response,
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
        // receive() stops after 129 bytes, so this is what catches anything sent after the
        // response.
        EXPECT_TRUE(lo.peerSeesNothingFor(20ms));
        // The Conn is closed on the thread that runs its io_context, before stop() ends that
        // thread and posted work could no longer run.
        lo.onServer([&] { (*result)->close(); });
        lo.stop();
        return;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, c.reason);
    EXPECT_EQ(w.hijacks, 0);
    EXPECT_EQ(w.status, c.status);
    // The client gets only the general phrase for the status; the precise reason goes to the
    // caller of upgrade().
    EXPECT_EQ(w.body, std::string(reasonPhrase(c.status)) + "\n");
    // Sent with every refusal in the table, not just with the one about the version.
    EXPECT_EQ(w.headers.value("Sec-Websocket-Version"), "13");
    EXPECT_EQ(w.headers.value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.headers.value("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(w.headers.has("Allow"));
    EXPECT_FALSE(w.headers.has("Sec-WebSocket-Accept"));
}

// The origin must match in host and port, while scheme, user, path and letter case are ignored:
// EXAMPLE.com:8080 matches example.com:8080, but example.com without a port does not. In a
// Connection line the token search ends at a parameter or an empty element, so "close;x=1,
// Upgrade" is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Handshake,
    ::testing::Values(
        HandshakeCase{"accepted", [](Request&) {}, 0, ""},
        HandshakeCase{"plain_get", [](Request& r) { r.headers = Headers(); }, 400, step1},
        // step 1: Connection
        HandshakeCase{"connection_list", setHeader("Connection", "keep-alive, Upgrade"), 0, ""},
        HandshakeCase{"connection_upper", setHeader("Connection", "UPGRADE"), 0, ""},
        HandshakeCase{"connection_spaces", setHeader("Connection", " \tkeep-alive ,\tupgrade "), 0, ""},
        HandshakeCase{"connection_second_line",
                      [](Request& r) {
                          // The parameter ends the search on this line; the accepted result shows
                          // that the second Connection line is still looked at.
                          r.headers.set("Connection", "keep-alive;x=1");
                          r.headers.add("Connection", "upgrade");
                      },
                      0, ""},
        HandshakeCase{"connection_parameter", setHeader("Connection", "Upgrade;x=1"), 400, step1},
        HandshakeCase{"connection_empty_first", setHeader("Connection", ", Upgrade"), 400, step1},
        HandshakeCase{"connection_after_parameter", setHeader("Connection", "close;x=1, Upgrade"), 400, step1},
        HandshakeCase{"connection_quoted", setHeader("Connection", "\"Upgrade\""), 400, step1},
        HandshakeCase{"connection_missing", removeHeader("Connection"), 400, step1},
        // step 2: Upgrade
        HandshakeCase{"upgrade_list", setHeader("Upgrade", "h2c, WebSocket"), 0, ""},
        HandshakeCase{"upgrade_missing", removeHeader("Upgrade"), 400, step2},
        HandshakeCase{"upgrade_other", setHeader("Upgrade", "websocket2"), 400, step2},
        // step 3: method, after the header checks
        HandshakeCase{"post", [](Request& r) { r.method = "POST"; }, 405, step3},
        HandshakeCase{"lowercase_get", [](Request& r) { r.method = "get"; }, 405, step3},
        HandshakeCase{"post_without_headers",
                      [](Request& r) {
                          // Two faults at once: 400 rather than 405 shows that the headers are
                          // checked before the method.
                          r.method = "POST";
                          r.headers = Headers();
                      },
                      400, step1},
        // step 4: version
        HandshakeCase{"version_list", setHeader("Sec-WebSocket-Version", "8, 13"), 0, ""},
        HandshakeCase{"version_8", setHeader("Sec-WebSocket-Version", "8"), 400, step4},
        HandshakeCase{"version_missing", removeHeader("Sec-WebSocket-Version"), 400, step4},
        // step 5: origin
        HandshakeCase{"origin_same", setHeader("Origin", "http://example.com:8080"), 0, ""},
        HandshakeCase{"origin_other_scheme_and_case", setHeader("Origin", "https://EXAMPLE.com:8080"), 0, ""},
        HandshakeCase{"origin_with_path_and_user", setHeader("Origin", "http://me@example.com:8080/page?q#f"), 0, ""},
        HandshakeCase{"origin_other_port", setHeader("Origin", "http://example.com:8081"), 403, step5},
        HandshakeCase{"origin_no_port", setHeader("Origin", "http://example.com"), 403, step5},
        HandshakeCase{"origin_other_host", setHeader("Origin", "http://other.com:8080"), 403, step5},
        HandshakeCase{"origin_null", setHeader("Origin", "null"), 403, step5},
        HandshakeCase{"origin_unparsable", setHeader("Origin", "http://example.com:80a"), 403, step5},
        HandshakeCase{"origin_before_bad_key",
                      [](Request& r) {
                          // Both the origin and the key are wrong here, and 403 with step5 shows
                          // which check comes first.
                          r.headers.set("Origin", "http://evil.com");
                          r.headers.remove("Sec-WebSocket-Key");
                      },
                      403, step5},
        // step 6: key
        HandshakeCase{"key_15_bytes", setHeader("Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAA"), 400, step6},
        HandshakeCase{"key_17_bytes", setHeader("Sec-WebSocket-Key", "AAAAAAAAAAAAAAAAAAAAAAA="), 400, step6},
        HandshakeCase{"key_not_base64", setHeader("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ!!"), 400, step6},
        HandshakeCase{"key_unpadded", setHeader("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ"), 400, step6},
        HandshakeCase{"key_empty", setHeader("Sec-WebSocket-Key", ""), 400, step6},
        HandshakeCase{"key_missing", removeHeader("Sec-WebSocket-Key"), 400, step6},
        // offers that are ignored
        HandshakeCase{"subprotocols_and_extensions",
                      [](Request& r) {
                          // The response is compared in full, so acceptance here also means that
                          // no subprotocol or extension line was added to it.
                          r.headers.add("Sec-WebSocket-Protocol", "chat, superchat");
                          r.headers.add("Sec-WebSocket-Extensions", "permessage-deflate; client_max_window_bits");
                      },
                      0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandshakeTakeover, DataSentBeforeTheResponseClosesTheConnectionWithoutReply) {
    Loopback lo;
    lo.start();
    FakeResponseWriter w(lo);
    // A complete empty text frame: two header bytes and a four-byte mask key, handed over as bytes
    // the HTTP server had already read past the request.
    w.buffered = std::string("\x81\x80mask", 6);
    Request r = upgradeRequest();
    Result<std::shared_ptr<Conn>> result = runUpgrade(lo, w, r);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "websocket: client sent data before handshake is complete");
    // By now the socket has left the HTTP server, so the writer is not used for a reply and the
    // peer sees just the end of the stream.
    EXPECT_EQ(w.status, 0);
    EXPECT_TRUE(lo.peerSeesEnd());
}

TEST(HandshakeTakeover, FailureToTakeTheConnectionIsRefusedWith500) {
    Loopback lo;
    lo.start();
    FakeResponseWriter w(lo);
    // The takeover fails before the socket is moved, so unlike the early-data case the refusal
    // still goes out through the writer. The writer's own error text reaches the caller unchanged,
    // and the client sees only the phrase for 500.
    w.hijackFailure = "http: connection already answered";
    Request r = upgradeRequest();
    Result<std::shared_ptr<Conn>> result = runUpgrade(lo, w, r);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "http: connection already answered");
    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, "Internal Server Error\n");
    EXPECT_EQ(w.headers.value("Sec-Websocket-Version"), "13");
}

TEST(HandshakeTakeover, UpgradedConnectionSpeaksFrames) {
    Loopback lo;
    lo.start();
    FakeResponseWriter w(lo);
    Request r = upgradeRequest();
    Result<std::shared_ptr<Conn>> result = runUpgrade(lo, w, r);
    ASSERT_TRUE(result.ok());
    std::shared_ptr<Conn> conn = *result;
    // Takes the handshake response off the stream, so that the receive(2) below starts at the ping
    // frame.
    lo.receive(129);
    lo.send(clientFrame(0x81, "hello"));
    auto reading = lo.spawn([conn] { return conn->readMessage(); });
    EXPECT_EQ(waitFor(reading).payload, "hello");
    auto ping = lo.spawn([conn] { return conn->writePing(); });
    EXPECT_TRUE(waitFor(ping).ok());
    // The length is given because the second byte is zero: an empty ping is 0x89 for FIN with
    // opcode 9, then an unmasked length of 0.
    EXPECT_EQ(lo.receive(2), std::string("\x89\x00", 2));
    lo.onServer([conn] { conn->close(); });
    lo.stop();
}

}  // namespace
