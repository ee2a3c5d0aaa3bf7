// Assignment walks text that is known to be valid JSON, so it only needs to
// find where each token ends: no checks, no failures of its own. Only the
// members of the outermost object can select fields; values that select
// nothing, however deep, are stepped over by counting brackets.
#include "json/assign.hpp"

#include <optional>
#include <string>

#include "json/text.hpp"
#include "json/unquote.hpp"

namespace json {
namespace {

// `at` is at an opening quote; returns the position after the closing one.
std::size_t stringEnd(std::string_view s, std::size_t at) {
    std::size_t i = at + 1;
    for (;;) {
        while (isPlainInString(s[i])) ++i;
        if (s[i] == '"') return i + 1;
        i += 2;  // a backslash and the byte it escapes
    }
}

// `at` is at '{' or '['; returns the position after the matching close.
std::size_t containerEnd(std::string_view s, std::size_t at) {
    std::size_t depth = 0;
    std::size_t i = at;
    do {
        const char c = s[i];
        if (c == '"') {
            i = stringEnd(s, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++i;
    } while (depth != 0);
    return i;
}

bool isNumberByte(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// `at` is at the first byte of any value; returns the position after it.
std::size_t valueEnd(std::string_view s, std::size_t at) {
    switch (s[at]) {
        case '"': return stringEnd(s, at);
        case '{': case '[': return containerEnd(s, at);
        case 't': return at + 4;
        case 'n': return at + 4;
        case 'f': return at + 5;
        default: {
            std::size_t i = at;
            while (i < s.size() && isNumberByte(s[i])) ++i;
            return i;
        }
    }
}

// The kind of value that starts with `first`, as named in mismatch texts.
std::string_view kindOf(char first) {
    switch (first) {
        case '"': return "string";
        case '{': return "object";
        case '[': return "array";
        case 't': case 'f': return "bool";
        case 'n': return "null";
        default: return "number";
    }
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// The field a member name selects: the one whose key equals it exactly, or
// failing that the first whose key equals it ignoring ASCII case.
const StringField* fieldNamed(std::span<const StringField> fields, std::string_view name) {
    for (const StringField& f : fields) {
        if (f.key == name) return &f;
    }
    for (const StringField& f : fields) {
        if (equalIgnoringAsciiCase(f.key, name)) return &f;
    }
    return nullptr;
}

// The field selected by the member name whose literal body is `body`; a body
// with escapes or non-ASCII bytes is compared as the text it stands for.
const StringField* selectField(std::span<const StringField> fields, std::string_view body) {
    if (!needsUnquoting(body)) return fieldNamed(fields, body);
    std::string name;
    appendUnquoted(name, body);
    return fieldNamed(fields, name);
}

Error fieldMismatch(std::string_view kind, const RecordSpec& record, const StringField& field) {
    std::string text = "json: cannot unmarshal ";
    text += kind;
    text += " into field ";
    text += record.recordName;
    text += '.';
    text += field.key;
    text += " of type string";
    return Error{std::move(text)};
}

Error valueMismatch(std::string_view kind, const RecordSpec& record) {
    std::string text = "json: cannot unmarshal ";
    text += kind;
    text += " into value of type ";
    text += record.typeName;
    return Error{std::move(text)};
}

}  // namespace

Result<void> assignValue(std::string_view value, const RecordSpec& record) {
    const char first = value.front();
    if (first == 'n') return {};
    if (first != '{') return valueMismatch(kindOf(first), record);

    std::optional<Error> firstMismatch;
    std::size_t i = skipSpace(value, 1);
    if (value[i] == '}') return {};
    for (;;) {
        const std::size_t nameEnd = stringEnd(value, i);
        const StringField* field = selectField(record.fields, value.substr(i + 1, nameEnd - i - 2));
        i = skipSpace(value, skipSpace(value, nameEnd) + 1);  // past the ':'

        const std::size_t end = valueEnd(value, i);
        if (field != nullptr) {
            if (value[i] == '"') {
                field->target->clear();
                appendUnquoted(*field->target, value.substr(i + 1, end - i - 2));
            } else if (value[i] != 'n' && !firstMismatch) {
                firstMismatch = fieldMismatch(kindOf(value[i]), record, *field);
            }
        }

        i = skipSpace(value, end);
        if (value[i] == '}') break;
        i = skipSpace(value, i + 1);  // past the ','
    }
    if (firstMismatch) return *firstMismatch;
    return {};
}

}  // namespace json
