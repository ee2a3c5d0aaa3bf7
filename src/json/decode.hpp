// Decoding an inbound JSON payload into a record of text fields.
//
// The reader is generic: the caller describes its record as a list of string
// fields, each with the JSON member name that fills it, and gets back a
// failure or none. Only the first JSON value of the payload is read; whatever
// follows it is never looked at. The whole value is checked before anything
// is assigned, so a payload that is not JSON leaves every field untouched.
//
// Example, for a chat message with the members "clientID" and "text":
//
//     Message scratch;
//     const json::StringField fields[] = {{"clientID", &scratch.ClientID},
//                                         {"text", &scratch.Text}};
//     Result<void> decoded = json::decode(payload, {"Message", "Message", fields});
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace json {

// One text field of a record and the member name that selects it.
struct StringField {
    std::string_view key;  // the member name, matched exactly or ignoring ASCII case
    std::string* target;   // where a string value is stored
};

// How a record looks to the reader.
struct RecordSpec {
    std::string_view recordName;  // names a member in a mismatch: "<recordName>.<key>"
    std::string_view typeName;    // names the record when the whole payload is not an object
    std::span<const StringField> fields;
};

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t kMaxDepth = 10000;

// Decodes the first JSON value of `payload` into the fields of `record`.
//
// Failures, in the order they are looked for:
//   "EOF"                              the payload is empty or only white space
//   "unexpected EOF"                   it ends inside the value
//   "invalid character 'X' <where>"    a byte breaks the grammar; nothing assigned
//   "json: cannot unmarshal <kind> into value of type <typeName>"
//                                      the value is a string, number, bool or array
//   "json: cannot unmarshal <kind> into field <recordName>.<key> of type string"
//                                      the first member that selected a field with
//                                      a number, bool, array or object; the other
//                                      members are assigned all the same
// A null payload, and null for a field, assign nothing and are no failure.
Result<void> decode(std::string_view payload, const RecordSpec& record);

}  // namespace json
