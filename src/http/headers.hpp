// Headers: the header fields of a request or a reply, in the order they came
// or were set. Names keep the spelling they were given and compare without
// regard to ASCII letter case, as everywhere in HTTP.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

bool equalFoldAscii(std::string_view a, std::string_view b);

class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // The first value of `name`, if present.
    std::optional<std::string_view> get(std::string_view name) const;
    // The first value of `name`, or "" when absent.
    std::string_view value(std::string_view name) const { return get(name).value_or(std::string_view{}); }
    // Every value of `name`, one per header line, in order.
    std::vector<std::string_view> values(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }

    // Replaces every value of `name` with one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};
