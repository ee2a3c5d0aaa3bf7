/*
 * Walks the bytes one character at a time: the lead byte fixes the length and the range of the
 * second byte. Empty input is valid.
 */
#include "websocket/utf8.hpp"

bool validUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if (c == 0xED) length = 3, high = 0x9F;  // no surrogates
        else if (c >= 0xE1 && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c == 0xF4) length = 4, high = 0x8F;  // nothing above U+10FFFF
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else return false;
        // Keeps the reads below inside the text: E2 82 at the end needs 3 bytes, has 2 and fails.
        if (i + length > bytes.size()) return false;
        unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
        // E0 80 80 stops here, as E0 asks for at least A0.
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            unsigned char b = static_cast<unsigned char>(bytes[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += length;
    }
    return true;
}
