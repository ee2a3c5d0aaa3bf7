// Checks of what the load generator reads: frames as a server may send
// them (split anywhere, fragmented, masked or not, control frames between
// fragments) and the markers inside the messages. A miscount here would
// show up only as a wrong deliveries/s figure, so it is checked on its own.
//
// Run by `bench/run --smoke`; exits 1 and names the case when one fails.
#include <cstdio>
#include <string>
#include <vector>

#include "markers.hpp"
#include "ws_frames.hpp"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (ok) return;
    std::printf("FAIL: %s\n", what);
    ++failures;
}

// A frame as a server sends it, optionally masked.
std::string frame(std::uint8_t first, const std::string& payload, bool masked = false) {
    std::string out;
    if (!masked) {
        out += char(first);
        if (payload.size() < 126) {
            out += char(payload.size());
        } else if (payload.size() <= 0xFFFF) {
            out += char(126);
            out += char(payload.size() >> 8);
            out += char(payload.size());
        } else {
            out += char(127);
            for (int shift = 56; shift >= 0; shift -= 8) out += char(std::uint64_t{payload.size()} >> shift);
        }
        return out + payload;
    }
    // The client encoder masks; a server frame differs only in the opcode byte.
    ws::appendClientFrame(out, ws::Opcode(first & 0x0F), payload, 0x12345678);
    out[0] = char(first);
    return out;
}

struct Seen : ws::FrameSink {
    std::vector<std::int64_t> markers;
    int messages = 0, pings = 0, closes = 0;
    void message(std::string_view payload) override {
        ++messages;
        forEachMarker(payload, [&](std::int64_t seq) { markers.push_back(seq); });
    }
    void ping(std::string_view) override { ++pings; }
    void close(std::string_view) override { ++closes; }
};

// Feeds `wire` in pieces of `step` bytes, keeping what a piece leaves
// incomplete, as the connection set does. Returns false on a protocol error.
bool feedInSteps(const std::string& wire, std::size_t step, Seen& seen) {
    ws::FrameReader reader;
    std::string pending;
    for (std::size_t at = 0; at < wire.size(); at += step) {
        pending += wire.substr(at, step);
        const auto fed = reader.feed(pending.data(), pending.size(), seen);
        if (fed.error) return false;
        pending.erase(0, fed.consumed);
    }
    return pending.empty();
}

void framesCases() {
    const std::string big(70000, '.');
    struct Case {
        const char* name;
        std::string wire;
        std::vector<std::int64_t> markers;
        int messages, pings;
    };
    const std::vector<Case> cases = {
        {"two renderings joined in one message", frame(0x81, "<p>m1x</p>\n<p>m2x</p>\n"), {1, 2}, 1, 0},
        {"a marker cut by a fragment boundary",
         frame(0x01, "<p>m12") + frame(0x00, "3x</p><p>m") + frame(0x80, "124x</p>"), {123, 124}, 1, 0},
        {"a ping between fragments", frame(0x01, "m5x") + frame(0x89, "") + frame(0x80, "m6x"), {5, 6}, 1, 1},
        {"a 16-bit length", frame(0x81, "m7x" + std::string(300, '.') + "m8x"), {7, 8}, 1, 0},
        {"a 64-bit length", frame(0x81, "m9x" + big + "m10x"), {9, 10}, 1, 0},
        {"a masked server frame", frame(0x81, "m11x", true), {11}, 1, 0},
        {"messages one after another", frame(0x81, "m1x") + frame(0x81, "m2x") + frame(0x82, "m3x"), {1, 2, 3}, 3, 0},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {c.wire.size(), std::size_t{1}, std::size_t{7}}) {
            Seen seen;
            const bool ok = feedInSteps(c.wire, step, seen);
            expect(ok && seen.markers == c.markers && seen.messages == c.messages && seen.pings == c.pings, c.name);
        }
    }

    Seen seen;
    expect(!feedInSteps(frame(0x80, "m1x"), 64, seen), "a continuation without a message is refused");
    expect(!feedInSteps(frame(0x01, "m1x") + frame(0x81, "m2x"), 64, seen), "a new message inside a fragmented one is refused");
    std::string afterClose = frame(0x88, std::string("\x03\xE8", 2)) + frame(0x81, "m1x");
    ws::FrameReader reader;
    const auto fed = reader.feed(afterClose.data(), afterClose.size(), seen);
    expect(!fed.error && fed.consumed == 4 && seen.closes == 1 && seen.markers.empty(), "nothing is read after a close frame");
}

void markerCases() {
    struct Case {
        const char* text;
        std::vector<std::int64_t> markers;
    };
    const std::vector<Case> cases = {
        {"m0x", {0}},
        {"<div class=\"message\">m42x</div>", {42}},
        {"mx m x mm5x m12 m7", {5}},
        {"m1xm2x", {1, 2}},
        {"m12", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> found;
        forEachMarker(c.text, [&](std::int64_t seq) { found.push_back(seq); });
        expect(found == c.markers, c.text);
    }
    for (int bytes : {10, 50, 200}) {
        const std::string payload = chatPayload(1234, bytes);
        std::vector<std::int64_t> found;
        forEachMarker(payload, [&](std::int64_t seq) { found.push_back(seq); });
        expect(found == std::vector<std::int64_t>{1234} && payload.starts_with("{\"text\":\"m1234x") &&
                   payload.ends_with("\"}") && (bytes < 16 || payload.size() == std::size_t(bytes)),
               "chat payload: padded to size, one marker");
    }
    // Another generator's letter: its markers are not ours, and ours carry it.
    setMarkerLetter('q');
    std::vector<std::int64_t> found;
    forEachMarker("m1x q2x " + chatPayload(3, 50), [&](std::int64_t seq) { found.push_back(seq); });
    expect(found == std::vector<std::int64_t>{2, 3}, "marker letter q: only q markers");
    setMarkerLetter('m');
}

}  // namespace

int main() {
    framesCases();
    markerCases();
    if (failures) return 1;
    std::printf("loadgen frames and markers: all cases pass\n");
    return 0;
}
