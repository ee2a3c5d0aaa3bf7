// Value: the dynamic values that flow through a template's pipelines.
//
// A value is nil, a bool, a 64-bit integer, a double, a string or a reference
// to a record. Strings are either owned (results of functions) or borrowed
// (record fields, literals of the parse tree): a borrowed string is a view
// whose bytes the caller keeps alive for the whole execution, so handing a
// chat message to the engine copies nothing.
//
// A record is the engine's view of a caller's struct: a type name used in
// error texts (e.g. "chat::Message") and its text fields in declaration
// order, each with the field name used in templates and the key used when
// the record is written as a JSON object. The record and the bytes its fields
// point at belong to the caller and must outlive the execution.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace htmltmpl {

struct RecordField {
    std::string_view name;     // as written after a dot in a template: "ClientID"
    std::string_view jsonKey;  // as written in JSON form: "clientID"
    std::string_view value;
};

struct Record {
    std::string_view typeName;  // e.g. "chat::Message"
    std::span<const RecordField> fields;

    // The field called `name`, or null.
    const RecordField* field(std::string_view name) const {
        for (const RecordField& f : fields)
            if (f.name == name) return &f;
        return nullptr;
    }
};

class Value {
public:
    enum class Kind : std::uint8_t { Nil, Bool, Int, Double, String, Record };

    Value() = default;  // nil
    static Value nil() { return Value(); }
    static Value boolean(bool b) { return Value(Rep(std::in_place_index<1>, b)); }
    static Value integer(std::int64_t i) { return Value(Rep(std::in_place_index<2>, i)); }
    static Value real(double d) { return Value(Rep(std::in_place_index<3>, d)); }
    // A string that owns its bytes.
    static Value string(std::string s) { return Value(Rep(std::in_place_index<4>, std::move(s))); }
    // A string that borrows bytes the caller keeps alive.
    static Value borrowed(std::string_view s) { return Value(Rep(std::in_place_index<5>, s)); }
    static Value record(const Record& r) { return Value(Rep(std::in_place_index<6>, &r)); }

    Kind kind() const {
        switch (rep_.index()) {
        case 0: return Kind::Nil;
        case 1: return Kind::Bool;
        case 2: return Kind::Int;
        case 3: return Kind::Double;
        case 4:
        case 5: return Kind::String;
        default: return Kind::Record;
        }
    }
    bool isNil() const { return rep_.index() == 0; }
    bool isString() const { return rep_.index() == 4 || rep_.index() == 5; }
    bool isNumber() const { return rep_.index() == 2 || rep_.index() == 3; }
    bool isRecord() const { return rep_.index() == 6; }
    bool ownsString() const { return rep_.index() == 4; }

    // Accessors; each requires the matching kind.
    bool asBool() const { return std::get<1>(rep_); }
    std::int64_t asInt() const { return std::get<2>(rep_); }
    double asDouble() const { return std::get<3>(rep_); }
    std::string_view asString() const {
        if (rep_.index() == 4) return std::get<4>(rep_);
        return std::get<5>(rep_);
    }
    const Record& asRecord() const { return *std::get<6>(rep_); }

    // The owned string, moved out (a borrowed one is copied). Requires a string.
    std::string takeString() && {
        if (rep_.index() == 4) return std::move(std::get<4>(rep_));
        return std::string(std::get<5>(rep_));
    }

    // Truth as if/with/and/or/not see it: false, 0, 0.0, nil and the empty
    // string are false; everything else, records included, is true.
    bool truth() const {
        switch (kind()) {
        case Kind::Nil: return false;
        case Kind::Bool: return asBool();
        case Kind::Int: return asInt() != 0;
        case Kind::Double: return asDouble() != 0;
        case Kind::String: return !asString().empty();
        case Kind::Record: return true;
        }
        return false;
    }

    // Name of the kind for error texts: "nil", "bool", "int", "float64",
    // "string", or the record's type name.
    std::string_view typeName() const {
        switch (kind()) {
        case Kind::Nil: return "nil";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Double: return "float64";
        case Kind::String: return "string";
        case Kind::Record: return asRecord().typeName;
        }
        return "";
    }

private:
    using Rep = std::variant<std::monostate, bool, std::int64_t, double, std::string,
                             std::string_view, const Record*>;
    explicit Value(Rep r) : rep_(std::move(r)) {}
    Rep rep_;
};

}  // namespace htmltmpl
