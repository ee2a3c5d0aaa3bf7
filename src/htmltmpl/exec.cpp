// Executor: walks a template's tree with the data as dot and appends the
// output to the caller's buffer.
//
// Evaluation steps return false once a failure is recorded in err_, and the
// walk unwinds at once. Values flow by move wherever possible; strings read
// from the data or from literals of the tree stay borrowed, so printing a
// field copies its bytes only into the output.
#include "htmltmpl/exec.hpp"

#include <optional>
#include <vector>

#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

// Break and Continue travel up through lists, if and with until rangeBody consumes them. Fail
// travels all the way up to run, and by then err_ is set.
enum class Flow { Normal, Break, Continue, Fail };

// The name is a view into the tree's identifiers, or the literal "$", so the tree must outlive the
// variable stack.
struct Var {
    std::string_view name;
    Value value;
};

// One instance serves one run. Scopes are kept as marks: a construct remembers the size of vars_,
// and shrinking back to it drops whatever was declared inside. args_ and depth_ are restored in
// the same way, so each method leaves them as it found them.
class Executor {
public:
    Executor(const TemplateSet& set, const FuncMap& funcs, std::string& out) : set_(set), funcs_(funcs), out_(out) {}

    // "$" is pushed first, so it stays reachable from the outermost template for the whole run.
    // Output appended before a failure stays in the buffer, because nothing here takes it back.
    Result<void> run(const Tree& tree, const Value& dot) {
        tree_ = &tree;
        vars_.push_back(Var{"$", dot});
        if (walk(*tree.root, dot) == Flow::Fail) return *err_;
        return {};
    }

private:
    const TemplateSet& set_;
    const FuncMap& funcs_;
    std::string& out_;
    const Tree* tree_ = nullptr;  // the template being executed, for error texts
    std::vector<Var> vars_;
    std::size_t varsBase_ = 0;    // first variable of the current template
    std::vector<Value> args_;     // argument stack shared by all calls
    int depth_ = 0;
    std::optional<Error> err_;

    // ---- failures ----

    bool fail(const Node& at, std::string_view description) {
        // The first failure wins: a later call while unwinding leaves the text as it is. The
        // position comes from tree_, so this must run while tree_ still names the template that
        // owns the node.
        if (!err_) {
            err_ = Error{"template: " + tree_->errorPosition(at) + ": executing " + quote(tree_->name) + " at <" +
                         at.string() + ">: " + std::string(description)};
        }
        return false;
    }

    // Ifs, withs, ranges, template calls and nested pipelines all share this one counter. On
    // refusal the count is already put back, so a caller that gets false must return without
    // decrementing; a caller that gets true must decrement exactly once.
    bool enter(const Node& at) {
        if (++depth_ > maxExecDepth) {
            --depth_;
            return fail(at, "exceeded maximum template depth (" + std::to_string(maxExecDepth) + ")");
        }
        return true;
    }

    // ---- statements ----

    Flow walk(const Node& node, const Value& dot) {
        // A variable declared by an action stays on vars_ after the action ends. The enclosing if,
        // with, range or template call removes it, not the list it stands in.
        switch (node.type) {
        case NodeType::List:
            for (const NodePtr& n : static_cast<const ListNode&>(node).nodes) {
                Flow f = walk(*n, dot);
                // Anything but Normal skips the remaining siblings, which is how a break or
                // continue deep in a body cuts the iteration short.
                if (f != Flow::Normal) return f;
            }
            return Flow::Normal;
        case NodeType::Text: out_ += static_cast<const TextNode&>(node).text; return Flow::Normal;
        case NodeType::Action: {
            const PipeNode& pipe = *static_cast<const ActionNode&>(node).pipe;
            Value v;
            if (!evalPipeline(dot, pipe, v)) return Flow::Fail;
            // A pipeline that declares or assigns variables prints nothing; its value went into
            // them in evalPipeline.
            if (pipe.decl.empty()) printResult(v);
            return Flow::Normal;
        }
        case NodeType::If:
        case NodeType::With: return walkIfOrWith(static_cast<const BranchNode&>(node), dot);
        case NodeType::Range: return walkRange(static_cast<const BranchNode&>(node), dot);
        case NodeType::Template: return walkTemplate(static_cast<const TemplateNode&>(node), dot);
        case NodeType::Break: return Flow::Break;
        case NodeType::Continue: return Flow::Continue;
        default: fail(node, "unknown node"); return Flow::Fail;
        }
    }

    void printResult(const Value& v) {
        if (v.isNil())
            out_ += "<no value>";
        else
            printValue(v, out_);
    }

    Flow walkIfOrWith(const BranchNode& node, const Value& dot) {
        if (!enter(node)) return Flow::Fail;
        // The mark is taken before the pipeline runs, so a variable declared in the condition is
        // visible in both branches and gone afterwards.
        std::size_t mark = vars_.size();
        Flow f = Flow::Normal;
        Value v;
        if (!evalPipeline(dot, *node.pipe, v)) {
            f = Flow::Fail;
        } else if (v.truth()) {
            // Only with moves the dot, and only in its main branch: the else branch keeps the
            // outer dot. v must live until the walk returns, since the body holds it by reference.
            f = walk(*node.list, node.type == NodeType::With ? v : dot);
        } else if (node.elseList) {
            f = walk(*node.elseList, dot);
        }
        vars_.resize(mark);
        --depth_;
        return f;
    }

    // Wraps rangeBody so that its many early returns need no cleanup: the range variable and the
    // body's variables are dropped here on every path, as is the depth count.
    Flow walkRange(const BranchNode& node, const Value& dot) {
        if (!enter(node)) return Flow::Fail;
        std::size_t mark = vars_.size();
        Flow f = rangeBody(node, dot);
        vars_.resize(mark);
        --depth_;
        return f;
    }

    Flow rangeBody(const BranchNode& node, const Value& dot) {
        Value v;
        if (!evalPipeline(dot, *node.pipe, v)) return Flow::Fail;
        // A nil value leaves n at 0, so it behaves like an empty range and runs the else list.
        std::int64_t n = 0;
        switch (v.kind()) {
        case Value::Kind::Nil: break;
        case Value::Kind::Int:
            n = v.asInt();
            if (node.pipe->decl.size() > 1) {
                fail(node, "can't use " + toString(v) + " to iterate over more than one variable");
                return Flow::Fail;
            }
            break;
        default: fail(node, "range can't iterate over " + toString(v)); return Flow::Fail;
        }
        // Taken after the pipeline, so the range variable lies below the mark and survives each
        // iteration, while variables declared in the body are dropped before the next one starts.
        std::size_t iterMark = vars_.size();
        for (std::int64_t i = 0; i < n; ++i) {
            vars_.resize(iterMark);
            Value elem = Value::integer(i);
            // evalPipeline has already stored the count in the variable, and each round overwrites
            // it. Ranging over 3 first leaves 3 in it, then the body sees 0, 1 and 2. The same
            // index is also the dot.
            if (!node.pipe->decl.empty()) setVar(node.pipe->decl[0]->ident[0], elem);
            Flow f = walk(*node.list, elem);
            if (f == Flow::Fail) return f;
            if (f == Flow::Break) break;
        }
        // The else list runs for zero or negative counts only. A loop ended by a break in its
        // first round does not reach it, because n is still positive.
        if (n <= 0 && node.elseList) return walk(*node.elseList, dot);
        return Flow::Normal;
    }

    Flow walkTemplate(const TemplateNode& node, const Value& dot) {
        const Tree* callee = set_.find(node.name);
        if (!callee) return fail(node, "no such template " + quote(node.name)), Flow::Fail;
        if (!callee->root) return fail(node, quote(node.name) + " is an incomplete or empty template"), Flow::Fail;
        // Without a pipeline the called template gets a nil dot, not the caller's.
        Value newDot;
        // The argument is evaluated before tree_ and varsBase_ change, so it sees the caller's
        // variables and its errors are reported against the caller's template.
        if (node.pipe && !evalPipeline(dot, *node.pipe, newDot)) return Flow::Fail;
        if (!enter(node)) return Flow::Fail;
        const Tree* savedTree = tree_;
        std::size_t savedBase = varsBase_;
        std::size_t mark = vars_.size();
        tree_ = callee;
        // Raising the base hides the caller's variables from findVar. The callee sees its own "$"
        // and what it declares, nothing below.
        varsBase_ = mark;
        vars_.push_back(Var{"$", newDot});
        Flow f = walk(*callee->root, newDot);
        vars_.resize(mark);
        varsBase_ = savedBase;
        tree_ = savedTree;
        --depth_;
        // A break or continue that reaches the callee's top level ends that template only; it does
        // not act on a range in the caller.
        return f == Flow::Fail ? f : Flow::Normal;
    }

    // ---- variables ----

    Var* findVar(std::string_view name) {
        // Searching from the newest entry down makes an inner declaration shadow an outer one of
        // the same name. The pointer returned is good only until vars_ next grows or shrinks.
        for (std::size_t k = vars_.size(); k > varsBase_; --k)
            if (vars_[k - 1].name == name) return &vars_[k - 1];
        return nullptr;
    }

    // Declarations push; assignments (and range variables) overwrite.
    void setVar(std::string_view name, const Value& v) {
        // Because the nearest match is overwritten in place, an assignment inside an if or range
        // body is still seen after the body's own variables are dropped.
        if (Var* var = findVar(name)) var->value = v;
    }

    // ---- pipelines and commands ----

    bool evalPipeline(const Value& dot, const PipeNode& pipe, Value& result) {
        if (!enter(pipe)) return false;
        bool ok = true;
        Value v;
        for (std::size_t k = 0; k < pipe.cmds.size() && ok; ++k) {
            Value next;
            // The first command gets no piped value; each later one gets the address of the
            // previous result and may move out of it. That is harmless, as v is replaced right
            // after.
            ok = evalCommand(dot, *pipe.cmds[k], k == 0 ? nullptr : &v, next);
            v = std::move(next);
        }
        // The depth is given back before the success test, so failing commands leave the counter
        // balanced too.
        --depth_;
        if (!ok) return false;
        // Variables are bound only once all commands have succeeded, so the pipeline cannot see
        // the variable it declares: a same-named one inside it is still the outer one.
        for (const auto& var : pipe.decl) {
            if (pipe.isAssign)
                setVar(var->ident[0], v);
            else
                vars_.push_back(Var{var->ident[0], v});
        }
        result = std::move(v);
        return true;
    }

    // `final` is the previous command's result, passed as the last argument.
    bool evalCommand(const Value& dot, const CommandNode& cmd, Value* final, Value& result) {
        // The first operand decides what kind of command this is, so a command must have at least
        // one. Only a function can take arguments, and a piped value counts as one. The other
        // branches receive that fact as a flag and refuse it.
        const Node& first = *cmd.args[0];
        switch (first.type) {
        case NodeType::Field: {
            const auto& field = static_cast<const FieldNode&>(first);
            return fieldsOf(field, dot, field.ident, 0, cmd.args.size() > 1 || final, result);
        }
        case NodeType::Chain: return evalChain(dot, static_cast<const ChainNode&>(first), cmd.args.size() > 1 || final, result);
        case NodeType::Identifier: return evalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, final, result);
        case NodeType::Variable: return evalVariable(static_cast<const VariableNode&>(first), cmd.args.size() > 1 || final, result);
        case NodeType::Nil: return fail(first, "nil is not a command");
        default: break;
        }
        if (cmd.args.size() > 1 || final) return fail(first, "can't give argument to non-function " + first.string());
        return evalArg(dot, first, result);
    }

    // An operand evaluated as an argument: no arguments of its own.
    bool evalArg(const Value& dot, const Node& node, Value& result) {
        switch (node.type) {
        case NodeType::Dot: result = dot; return true;
        case NodeType::Nil: result = Value(); return true;
        case NodeType::Bool: result = Value::boolean(static_cast<const BoolNode&>(node).value); return true;
        // The result views the text held by the tree, so the tree must outlive values made from
        // literals.
        case NodeType::String: result = Value::borrowed(static_cast<const StringNode&>(node).text); return true;
        case NodeType::Number: {
            const auto& n = static_cast<const NumberNode&>(node);
            result = n.isFloat ? Value::real(n.floatValue) : Value::integer(n.intValue);
            return true;
        }
        case NodeType::Field: {
            const auto& field = static_cast<const FieldNode&>(node);
            return fieldsOf(field, dot, field.ident, 0, false, result);
        }
        case NodeType::Variable: return evalVariable(static_cast<const VariableNode&>(node), false, result);
        case NodeType::Chain: return evalChain(dot, static_cast<const ChainNode&>(node), false, result);
        case NodeType::Pipe: return evalPipeline(dot, static_cast<const PipeNode&>(node), result);
        case NodeType::Identifier: {
            // A function named alone as an argument is called with no arguments.
            return evalFunctionNamed(dot, static_cast<const IdentifierNode&>(node), node, {}, nullptr, result);
        }
        default: return fail(node, "can't handle " + node.string() + " as an argument");
        }
    }

    // ident[0] is the variable's name and any further entries are fields to follow. With three
    // entries, fieldsOf starts at index 1 and takes two steps.
    bool evalVariable(const VariableNode& node, bool hasArgs, Value& result) {
        Var* var = findVar(node.ident[0]);
        if (!var) return fail(node, "undefined variable: " + node.ident[0]);
        if (node.ident.size() == 1) {
            if (hasArgs) return fail(node, "can't give argument to non-function " + node.string());
            result = var->value;
            return true;
        }
        Value receiver = var->value;
        return fieldsOf(node, std::move(receiver), node.ident, 1, hasArgs, result);
    }

    bool evalChain(const Value& dot, const ChainNode& node, bool hasArgs, Value& result) {
        // Only a literal nil is caught here. An operand that evaluates to nil is refused by
        // fieldsOf as soon as a field is asked of it.
        if (node.node->type == NodeType::Nil) return fail(node, "indirection through explicit nil in " + node.string());
        Value receiver;
        if (!evalArg(dot, *node.node, receiver)) return false;
        return fieldsOf(node, std::move(receiver), node.field, 0, hasArgs, result);
    }

    // Follows names[from..] starting at `receiver`.
    bool fieldsOf(const Node& node, Value receiver, const std::vector<std::string>& names, std::size_t from,
                  bool hasArgs, Value& result) {
        for (std::size_t k = from; k < names.size(); ++k) {
            const std::string& name = names[k];
            if (!receiver.isRecord()) {
                // Nil gets its own message because there is no type worth naming; it commonly
                // means an earlier step yielded nothing.
                if (receiver.isNil()) return fail(node, "nil data; no entry for key " + quote(name));
                return fail(node, "can't evaluate field " + name + " in type " + std::string(receiver.typeName()));
            }
            const RecordField* f = receiver.asRecord().field(name);
            if (!f) return fail(node, "can't evaluate field " + name + " in type " + std::string(receiver.typeName()));
            // Arguments are refused only at the last name, after the lookup, so a missing field is
            // reported as missing rather than as not taking arguments.
            if (k + 1 == names.size() && hasArgs) return fail(node, name + " is not a method but has arguments");
            receiver = Value::borrowed(f->value);
        }
        result = std::move(receiver);
        return true;
    }

    bool evalFunction(const Value& dot, const IdentifierNode& ident, const CommandNode& cmd, Value* final, Value& result) {
        // Operand 0 is the function's own name, so the arguments start at 1.
        return evalFunctionNamed(dot, ident, cmd, std::span<const NodePtr>(cmd.args).subspan(1), final, result);
    }

    bool evalFunctionNamed(const Value& dot, const IdentifierNode& ident, const Node& at, std::span<const NodePtr> argNodes,
                           Value* final, Value& result) {
        const std::string& name = ident.name;
        const Func* user = ident.func;
        const Builtin* builtin = ident.builtin;
        // Pointers stored by resolveFunctions are used as they are, without consulting funcs_. The
        // lookup by name is for nodes that were not resolved. In both places a caller's function
        // hides a builtin of the same name.
        if (!user && !builtin) {
            user = funcs_.find(name);
            builtin = user ? nullptr : findBuiltin(name);
        }
        if (!user && !builtin) return fail(ident, quote(name) + " is not a defined function");
        // The piped value counts as an argument: one written argument plus a piped value gives 2.
        // The count is checked for builtins only; a caller's function receives whatever was given.
        int given = static_cast<int>(argNodes.size()) + (final ? 1 : 0);
        if (builtin) {
            if (given < builtin->minArgs || (builtin->maxArgs >= 0 && given > builtin->maxArgs)) {
                std::string want = builtin->maxArgs < 0 ? "at least " + std::to_string(builtin->minArgs)
                                                        : std::to_string(builtin->minArgs);
                return fail(at, "wrong number of args for " + name + ": want " + want + " got " + std::to_string(given));
            }
            // A builtin without a function pointer is "and" or "or". They must branch off before
            // the loop below, which would evaluate every operand.
            if (!builtin->fn) return evalAndOr(dot, name == "and", argNodes, final, result);
        }

        // This call's arguments start at base. A nested call made while evaluating one pushes
        // above them and shrinks back before returning, so the entries from base on are only ours.
        std::size_t base = args_.size();
        for (const NodePtr& a : argNodes) {
            // Evaluated into a local, not into a slot of args_, because a nested call may make the
            // vector grow and move its elements.
            Value v;
            if (!evalArg(dot, *a, v)) {
                args_.resize(base);
                return false;
            }
            args_.push_back(std::move(v));
        }
        // The piped value goes last, so piping x into f with a written argument y calls f with y,
        // then x.
        if (final) args_.push_back(std::move(*final));
        // Formed only after the last push, since growth would leave the span pointing at old
        // storage.
        std::span<Value> args(args_.data() + base, args_.size() - base);
        Result<Value> r = user ? (*user)(args) : builtin->fn(args);
        // This must come before the resize, which destroys the arguments whose bytes the result
        // may view.
        if (r) result = ownIfBorrowedFrom(std::move(*r), args);
        args_.resize(base);
        if (!r) return fail(at, "error calling " + name + ": " + r.error().text);
        return true;
    }

    // A result viewing the bytes of an argument that owns them would dangle
    // once the arguments go; give it its own copy.
    static Value ownIfBorrowedFrom(Value v, std::span<Value> args) {
        // Only borrowed strings need the check; other values pass through untouched.
        if (!v.isString() || v.ownsString()) return v;
        std::string_view s = v.asString();
        for (const Value& a : args) {
            if (!a.ownsString()) continue;
            std::string_view o = a.asString();
            // The end position counts as inside, so an empty view just past the last byte is
            // copied too: for 3 bytes at position 100, starts from 100 to 103 match.
            if (s.data() >= o.data() && s.data() <= o.data() + o.size()) return Value::string(std::string(s));
        }
        return v;
    }

    // and/or: evaluate operands in order and stop at the first one that
    // decides the answer, which is the result.
    bool evalAndOr(const Value& dot, bool isAnd, std::span<const NodePtr> argNodes, Value* final, Value& result) {
        for (const NodePtr& a : argNodes) {
            if (!evalArg(dot, *a, result)) return false;
            // "and" stops at the first false operand, "or" at the first true one. For "or" with a
            // false, a true and a third operand, the second is the result and the third is never
            // evaluated. If none decides, result keeps the last one evaluated.
            if (result.truth() != isAnd) return true;
        }
        // The piped value is the last operand, so it is the answer only when no written one
        // decided. Unlike them it has already been evaluated by the previous command.
        if (final) result = std::move(*final);
        return true;
    }
};

// Visits the places where an identifier can stand and stores the lookup result in the node. Null
// nodes are accepted, so optional parts such as an else list or a template's pipeline need no test
// by the caller.
void resolveIn(Node* node, const FuncMap& funcs) {
    if (!node) return;
    switch (node->type) {
        case NodeType::Identifier: {
            auto& ident = static_cast<IdentifierNode&>(*node);
            ident.func = funcs.find(ident.name);
            // An unknown name leaves both pointers null and is no error here. It fails only if
            // execution reaches it, after another lookup by name.
            ident.builtin = ident.func ? nullptr : findBuiltin(ident.name);
            return;
        }
        case NodeType::List:
            for (NodePtr& n : static_cast<ListNode&>(*node).nodes) resolveIn(n.get(), funcs);
            return;
        case NodeType::Action: return resolveIn(static_cast<ActionNode&>(*node).pipe.get(), funcs);
        case NodeType::Pipe:
            for (auto& cmd : static_cast<PipeNode&>(*node).cmds) resolveIn(cmd.get(), funcs);
            return;
        case NodeType::Command:
            for (NodePtr& arg : static_cast<CommandNode&>(*node).args) resolveIn(arg.get(), funcs);
            return;
        case NodeType::Chain: return resolveIn(static_cast<ChainNode&>(*node).node.get(), funcs);
        case NodeType::If:
        case NodeType::Range:
        case NodeType::With: {
            auto& branch = static_cast<BranchNode&>(*node);
            resolveIn(branch.pipe.get(), funcs);
            resolveIn(branch.list.get(), funcs);
            resolveIn(branch.elseList.get(), funcs);
            return;
        }
        case NodeType::Template: return resolveIn(static_cast<TemplateNode&>(*node).pipe.get(), funcs);
        default: return;  // operands and text: nothing to call
    }
}

}  // namespace

// Writes into the trees, so it must not run while another thread executes the same set. Running it
// again replaces the earlier pointers. Resolved nodes ignore the map later given to execute, so
// functions should be resolved against the map meant for execution.
void resolveFunctions(TemplateSet& set, const FuncMap& funcs) {
    for (auto& [name, tree] : set.trees) resolveIn(tree->root.get(), funcs);
}

// Appends to out without clearing it. A missing or rootless template is reported before anything
// is written, with no position since no node is involved yet; a later failure can leave partial
// output behind.
Result<void> execute(const TemplateSet& set, std::string_view templateName, const Value& dot, const FuncMap& funcs,
                     std::string& out) {
    const Tree* tree = set.find(templateName);
    if (!tree) return Error{"template: no such template " + quote(templateName)};
    if (!tree->root) return Error{"template: " + quote(templateName) + " is an incomplete or empty template"};
    return Executor(set, funcs, out).run(*tree, dot);
}

}  // namespace htmltmpl
