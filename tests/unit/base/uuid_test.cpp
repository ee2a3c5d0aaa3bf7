// Client identifiers: canonical text, version and variant bits.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/uuid.hpp"

namespace {

// Two extremes pin the fixed bits from both sides: all ones shows that the others are cleared
// (byte 6 goes from ff to 4f, byte 8 from ff to bf), all zeros that the needed ones are set (40
// and 80).
TEST(Uuid, FormatSetsVersionAndVariant) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xff);
    EXPECT_EQ(formatUuidV4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    std::array<std::uint8_t, 16> zeros{};
    EXPECT_EQ(formatUuidV4(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(Uuid, FreshIdsAreCanonicalAndDistinct) {
    // The class [89ab] is the variant: top two bits 10, the lower two free.
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = newUuidV4();
        ASSERT_TRUE(id.ok()) << id.error().text;
        EXPECT_TRUE(std::regex_match(*id, canonical)) << *id;
        seen.insert(*id);
    }
    // The set drops duplicates, so one repeated id would leave fewer than 1000.
    EXPECT_EQ(seen.size(), 1000u);
}

// Only the shape counts here, not the version or variant digits, so the all-zero text passes
// though the generator's pattern above would refuse it.
TEST(Uuid, FormIsThirtySixLowercaseHexDigitsAndHyphensInPlace) {
    EXPECT_TRUE(hasUuidForm("1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b"));
    EXPECT_TRUE(hasUuidForm("00000000-0000-0000-0000-000000000000"));  // any version
    for (const char* text : {"", "abc", "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633",   // one short
                             "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b0",                 // one long
                             "1B4E28BA-2FA1-4D3B-A3F5-EF19B5A7633B",                 // uppercase
                             "1b4e28ba-2fa1-4d3b-a3f5ef19b5a7633bb",                 // hyphen missing
                             "1b4e28bax2fa1-4d3b-a3f5-ef19b5a7633b",                 // hyphen replaced
                             "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633g"})                // not a digit
        EXPECT_FALSE(hasUuidForm(text)) << text;
    // Ties the two together: what the generator makes, the form check must accept.
    for (int i = 0; i < 100; ++i) {
        auto id = newUuidV4();
        ASSERT_TRUE(id.ok());
        EXPECT_TRUE(hasUuidForm(*id)) << *id;
    }
}

}  // namespace
