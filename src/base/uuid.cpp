/*
 * Formats 16 bytes as version 4 UUID text, draws such bytes at random, and checks the shape of a
 * given text. A failure of the random source is passed to the caller unchanged.
 */
#include "base/uuid.hpp"

#include "base/random.hpp"

std::string formatUuidV4(std::array<std::uint8_t, 16> bytes) {
    // Only the high bits change: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counted in bytes; in the text the hyphens land at 8, 13, 18 and 23, where hasUuidForm
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

Result<std::string> newUuidV4() {
    std::array<std::uint8_t, 16> bytes;
    if (auto filled = fillRandom(bytes); !filled) return filled.error();
    return formatUuidV4(bytes);
}

bool hasUuidForm(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        bool ok = hyphen ? c == '-' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return true;
}
