// An inbound payload, decoded into a chat message record as the read side
// does.
//
// Beyond "no crash": a payload that is not JSON leaves both fields as they
// were; every failure has one of the documented forms; whatever is assigned
// is valid UTF-8; and what was decoded survives the way back: the record
// written in JSON form by the template engine's script-value writer decodes
// to the same two texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "htmltmpl/escapers.hpp"
#include "json/decode.hpp"
#include "require.hpp"

namespace {

const std::string untouched = "untouched";

struct MessageRecord {
    std::string ClientID = untouched;
    std::string Text = untouched;
};

Result<void> decodeInto(std::string_view payload, MessageRecord& m) {
    const json::StringField fields[] = {{"clientID", &m.ClientID}, {"text", &m.Text}};
    return json::decode(payload, {"Message", "Message", fields});
}

// The failures that reject the payload as a whole, before anything is assigned.
bool isSyntaxFailure(std::string_view text) {
    return text == "EOF" || text == "unexpected EOF" || text.starts_with("invalid character ") ||
           text.starts_with("json: nesting deeper than ");
}

// The record in the JSON form a template prints in script, read back.
void checkRoundTrip(const MessageRecord& m) {
    const htmltmpl::RecordField fields[] = {{"ClientID", "clientID", m.ClientID}, {"Text", "text", m.Text}};
    const htmltmpl::Record record{"chat::Message", fields};
    std::string written;
    htmltmpl::writeScriptValue(htmltmpl::Value::record(record), written);
    MessageRecord back;
    back.ClientID = back.Text = "";
    Result<void> read = decodeInto(written, back);
    require(read.ok(), "the record's JSON form does not decode");
    require(back.ClientID == m.ClientID && back.Text == m.Text, "the record's JSON form decodes to other texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view payload(reinterpret_cast<const char*>(data), size);
    MessageRecord m;
    Result<void> decoded = decodeInto(payload, m);
    if (!decoded) {
        const std::string& text = decoded.error().text;
        bool mismatch = text.starts_with("json: cannot unmarshal ");
        require(isSyntaxFailure(text) || mismatch, "a failure text of no documented form");
        if (!mismatch) require(m.ClientID == untouched && m.Text == untouched, "a field assigned from invalid JSON");
    }
    require(validUtf8(m.ClientID) && validUtf8(m.Text), "a field assigned invalid UTF-8");
    checkRoundTrip(m);
    return 0;
}
