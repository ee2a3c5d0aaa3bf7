// A chat message record as the server hands it to the JSON reader, and a
// helper that decodes a payload into one and keeps everything a test checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/decode.hpp"

namespace json_test {

struct MessageRecord {
    std::string ClientID;
    std::string Text;
};

struct Decoded {
    std::optional<std::string> failure;  // the failure text, none on success
    MessageRecord record;
};

// Decodes `payload` into `start` (empty fields unless given) the way the
// read pump does: record and type both named "Message".
inline Decoded decodeMessage(std::string_view payload, MessageRecord start = {}) {
    Decoded out{std::nullopt, std::move(start)};
    const json::StringField fields[] = {{"clientID", &out.record.ClientID},
                                        {"text", &out.record.Text}};
    Result<void> r = json::decode(payload, {"Message", "Message", fields});
    if (!r) out.failure = r.error().text;
    return out;
}

// GoogleTest parameter names: letters, digits and underscores only.
template <class Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

}  // namespace json_test
