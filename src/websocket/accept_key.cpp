/*
 * Hashes the key as the text it is passed in, without base64-decoding it, and encodes the raw
 * digest bytes.
 */
#include "websocket/accept_key.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "websocket/base64.hpp"

namespace {
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
}

std::string acceptKey(std::string_view clientKey) {
    std::string input;
    input.reserve(clientKey.size() + kGuid.size());
    input.append(clientKey);
    input.append(kGuid);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 of a few dozen bytes only fails if libcrypto itself is broken.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("libcrypto: SHA-1 digest failed");
    // Only the first `length` bytes hold the digest: 20 for SHA-1, which encode to 28 characters
    // ending in one '='.
    return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}
