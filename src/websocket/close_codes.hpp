// Close status codes: which ones a peer may send, their names, and the text
// of the read failure that a peer's close frame produces.
#pragma once

#include <string>
#include <string_view>

namespace closecode {
constexpr int normal = 1000;
constexpr int goingAway = 1001;
constexpr int protocolError = 1002;
constexpr int noStatus = 1005;
constexpr int abnormalClosure = 1006;
constexpr int messageTooBig = 1009;
}  // namespace closecode

// Codes a peer may put in a close frame: 1000-1003, 1007-1013, 3000-4999.
bool validReceivedCloseCode(int code);

// "websocket: close CODE (name): reason", the name and the reason each left
// out when there is none.
std::string closeErrorText(int code, std::string_view reason);
