// A connection's input storage: it holds what arrived, and an idle
// connection gives it back.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <string>

#include "http/conn_input.hpp"

namespace {

using asio::ip::tcp;

class Input : public ::testing::Test {
protected:
    // Port 0 lets the kernel pick a free port. The connect completes in the listen queue before
    // accept is called, so one thread can do both in turn.
    Input() {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
    }

    // Reads until `n` bytes are unread (or the peer closes).
    void fillTo(ConnInput& in, std::size_t n) {
        // Capturing by reference works because io.run() finishes the coroutine before fillTo
        // returns.
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            while (in.unread().size() < n) {
                asio::error_code ec = co_await in.fill(ConnInput::scratchSize);
                if (ec) co_return;
            }
        }, asio::detached);
        io.run();
        // A context that ran out of work stays stopped, and the next run() would return at once
        // without this.
        io.restart();
    }

    // Declared before the sockets so that it is destroyed after them.
    asio::io_context io{1};
    tcp::socket client{io};
    tcp::socket server{io};
};

TEST_F(Input, ReleaseFreesTheStorageOnceEverythingIsConsumed) {
    ConnInput in(server, 1 << 20);
    std::string sent(300'000, 'x');
    // Nothing reads until fillTo, so the kernel's socket buffers must hold the whole payload; a
    // much larger one would block here.
    asio::write(client, asio::buffer(sent));
    fillTo(in, sent.size());
    EXPECT_EQ(in.unread(), sent);
    EXPECT_GE(in.storageBytes(), sent.size());

    in.consume(sent.size());
    in.release();
    EXPECT_LT(in.storageBytes(), 64u);  // nothing beyond the string's own inline room
}

TEST_F(Input, ReleaseTrimsToWhatIsStillUnread) {
    ConnInput in(server, 1 << 20);
    asio::write(client, asio::buffer(std::string(300'000, 'x') + "next request"));
    // 300,000 filler bytes plus the 12 of "next request".
    fillTo(in, 300'012);
    in.consume(300'000);
    in.release();
    EXPECT_EQ(in.unread(), "next request");
    EXPECT_LT(in.storageBytes(), 64u);
}

TEST_F(Input, GrowthStopsAtTheCap) {
    const std::size_t cap = 200'000;
    ConnInput in(server, cap);
    asio::write(client, asio::buffer(std::string(cap, 'x')));
    fillTo(in, cap);
    // The bound leaves room for one scratch block beyond the cap.
    EXPECT_LE(in.storageBytes(), cap + ConnInput::scratchSize);
}

TEST_F(Input, HandsOverWhatIsUnread) {
    ConnInput in(server, 1 << 20);
    asio::write(client, asio::buffer(std::string_view("headbody")));
    fillTo(in, 8);
    // Drops "head", so that only "body" is left to hand over.
    in.consume(4);
    EXPECT_EQ(in.takeUnread(), "body");
    EXPECT_EQ(in.unread(), "");
    EXPECT_LT(in.storageBytes(), 64u);
}

TEST_F(Input, ClosedPeerIsEof) {
    ConnInput in(server, 1 << 20);
    client.close();
    asio::error_code got;
    // Calls fill directly because fillTo discards the error this test needs.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await in.fill(100); }, asio::detached);
    io.run();
    EXPECT_EQ(got, asio::error::eof);
}

}  // namespace
