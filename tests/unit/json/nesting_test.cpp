// Deep nesting: accepted up to the depth limit, refused beyond it, and never
// a crash on hostile input far deeper than any payload the chat accepts.
#include <gtest/gtest.h>

#include <string>

#include "json/message_record.hpp"

namespace json_test {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kTooDeep = "json: nesting deeper than 10000 levels";

TEST(Nesting, ArraysUpToTheLimitAreValid) {
    const Decoded d = decodeMessage(repeat("[", json::kMaxDepth) + repeat("]", json::kMaxDepth));
    EXPECT_EQ(d.failure.value_or(""), "json: cannot unmarshal array into value of type Message");
}

TEST(Nesting, OneLevelBeyondTheLimitFails) {
    const Decoded d = decodeMessage(repeat("[", json::kMaxDepth + 1) + repeat("]", json::kMaxDepth + 1));
    EXPECT_EQ(d.failure.value_or(""), kTooDeep);
}

TEST(Nesting, HostileOpeningBracketsFail) {
    EXPECT_EQ(decodeMessage(repeat("[", 100000)).failure.value_or(""), kTooDeep);
    EXPECT_EQ(decodeMessage(repeat(R"({"text":)", 100000)).failure.value_or(""), kTooDeep);
}

TEST(Nesting, ShallowTruncatedInputIsUnexpectedEnd) {
    EXPECT_EQ(decodeMessage(repeat("[", 500)).failure.value_or(""), "unexpected EOF");
}

// A deep value under a selected member is stepped over as a whole, and a
// later member still fills the field.
TEST(Nesting, DeepMemberValueIsSkipped) {
    const std::size_t inner = json::kMaxDepth - 1;  // plus the outer object
    const Decoded d = decodeMessage(R"({"text":)" + repeat("[{\"a\":\"]\"},", inner - 1) + "[" +
                                    repeat("]", inner) + R"(,"text":"deep"})");
    EXPECT_EQ(d.failure.value_or(""), "json: cannot unmarshal array into field Message.text of type string");
    EXPECT_EQ(d.record.Text, "deep");
}

}  // namespace
}  // namespace json_test
