// Shared by the escaping tests: a chat message as template data, and
// parse-then-execute in one call.
#pragma once

#include <string>
#include <string_view>

#include "htmltmpl/template.hpp"

namespace htmltmpl::test {

inline const std::string clientId = "0f8e6a2c-4b1d-4c3e-9a7f-123456789abc";

// The text of an execution, or "ERROR: " followed by the failure text.
inline std::string render(std::string_view source, std::string_view text,
                          std::string_view id = clientId) {
    const RecordField fields[] = {{"ClientID", "clientID", id}, {"Text", "text", text}};
    const Record message{"chat::Message", fields};
    Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", source);
    if (!t) return "ERROR: " + t.error().text;
    std::string out;
    Result<void> r = t->execute(Value::record(message), out);
    if (!r) return "ERROR: " + r.error().text;
    return out;
}

}  // namespace htmltmpl::test
