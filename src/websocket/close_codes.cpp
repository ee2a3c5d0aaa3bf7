/*
 * Decides which close codes are accepted from a peer and words the resulting error. The two code
 * lists are independent: 1005, 1006 and 1015 have names but are refused, while 1012 and 1013 are
 * accepted without a name.
 */
#include "websocket/close_codes.hpp"

namespace {

std::string_view codeName(int code) {
    switch (code) {
        case 1000: return "normal";
        case 1001: return "going away";
        case 1002: return "protocol error";
        case 1003: return "unsupported data";
        case 1005: return "no status";
        case 1006: return "abnormal closure";
        case 1007: return "invalid payload data";
        case 1008: return "policy violation";
        case 1009: return "message too big";
        case 1010: return "mandatory extension missing";
        case 1011: return "internal server error";
        case 1015: return "TLS handshake error";
        // The empty name makes closeErrorText() leave out the parentheses.
        default: return {};
    }
}

}  // namespace

bool validReceivedCloseCode(int code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

std::string closeErrorText(int code, std::string_view reason) {
    // Code 1001 with reason "bye" gives "websocket: close 1001 (going away): bye"; 4000 without a
    // reason gives "websocket: close 4000".
    std::string text = "websocket: close " + std::to_string(code);
    if (std::string_view name = codeName(code); !name.empty()) {
        text += " (";
        text += name;
        text += ')';
    }
    if (!reason.empty()) {
        text += ": ";
        text += reason;
    }
    return text;
}
