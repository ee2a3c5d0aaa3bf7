// Functions callable from templates: the built-in set and the caller's own.
//
// A function receives its evaluated arguments (the previous command's result
// last, when it is not the first command of a pipeline) and returns a value
// or a failure. Arguments are handed over as a mutable span so a function
// that returns one of them unchanged can move it out instead of copying.
// The failure text is the bare description; the executor adds the position
// ("template: NAME:LINE:COL: executing ...: error calling F: TEXT").
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "htmltmpl/value.hpp"

namespace htmltmpl {

using Func = std::function<Result<Value>(std::span<Value> args)>;

// Functions added by the caller, looked up by name before the built-ins.
class FuncMap {
public:
    void add(std::string name, Func f) { funcs_[std::move(name)] = std::move(f); }
    const Func* find(std::string_view name) const {
        auto it = funcs_.find(name);
        return it == funcs_.end() ? nullptr : &it->second;
    }
    bool has(std::string_view name) const { return find(name) != nullptr; }

private:
    std::map<std::string, Func, std::less<>> funcs_;
};

// A built-in function. The executor checks the number of arguments against
// minArgs/maxArgs (maxArgs -1: no limit) before calling it. "and" and "or"
// evaluate their arguments lazily, so the executor runs them itself; their
// entries have no fn.
struct Builtin {
    std::string_view name;
    int minArgs;
    int maxArgs;
    Result<Value> (*fn)(std::span<Value> args);
};

// The built-in function called `name`, or null.
const Builtin* findBuiltin(std::string_view name);
inline bool isBuiltin(std::string_view name) { return findBuiltin(name) != nullptr; }

}  // namespace htmltmpl
