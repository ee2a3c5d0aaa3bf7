// The handshake's accept value: base64 of the SHA-1 digest of the client's
// key followed by the fixed GUID of the protocol.
#pragma once

#include <string>
#include <string_view>

std::string acceptKey(std::string_view clientKey);
