// The parse tree of a template, and the set of named trees one source yields.
//
// Nodes are plain mutable structs owned through std::unique_ptr, so passes
// that run after parsing (the escaping pass) can walk a tree, append
// commands to an action's pipeline, replace literal text, rename the callee
// of a {{template}} call, and deep-copy a whole tree under a new name.
//
// Every node carries its position, a byte offset into the source text the
// tree was parsed from; Tree::location turns it into line and column.
// string() gives the node's source-like form (".Text", "{{.Text}}"), used in
// error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmltmpl/funcs.hpp"

namespace htmltmpl {

using Pos = std::size_t;  // byte offset into the source text

enum class NodeType : std::uint8_t {
    List,
    Text,
    Action,
    Pipe,
    Command,
    Identifier,  // a function name
    Variable,    // $x, $x.Field.Field
    Dot,
    Nil,
    Field,       // .A.B
    Chain,       // (pipeline).A.B
    Bool,
    Number,
    String,
    If,
    Range,
    With,
    Template,
    Break,
    Continue,
};

struct Node {
    NodeType type;
    Pos pos;

    Node(NodeType t, Pos p) : type(t), pos(p) {}
    virtual ~Node() = default;
    Node(const Node&) = default;
    Node& operator=(const Node&) = delete;

    virtual std::unique_ptr<Node> clone() const = 0;
    // Appends the node's source-like form to `out`.
    virtual void write(std::string& out) const = 0;
    std::string string() const {
        std::string s;
        write(s);
        return s;
    }
};

// Deep copy keeping the static type.
template <class T>
std::unique_ptr<T> cloneAs(const T& node) {
    return std::unique_ptr<T>(static_cast<T*>(node.clone().release()));
}

using NodePtr = std::unique_ptr<Node>;

struct ListNode final : Node {
    std::vector<NodePtr> nodes;

    explicit ListNode(Pos p) : Node(NodeType::List, p) {}
    ListNode(const ListNode& o);
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// Literal text between actions, copied to the output as it stands.
struct TextNode final : Node {
    std::string text;

    TextNode(Pos p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// A variable reference "$x" or "$x.A.B"; ident[0] is the variable's name
// with its "$", the rest are field names. Also used for declarations.
struct VariableNode final : Node {
    std::vector<std::string> ident;

    VariableNode(Pos p, std::vector<std::string> i) : Node(NodeType::Variable, p), ident(std::move(i)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct CommandNode;

// A pipeline: optional variable declarations ($x := ...) or assignments
// ($x = ...), then commands separated by "|". Each command's result is
// passed as the last argument of the next.
struct PipeNode final : Node {
    bool isAssign = false;  // "=" rather than ":="
    std::vector<std::unique_ptr<VariableNode>> decl;
    std::vector<std::unique_ptr<CommandNode>> cmds;

    explicit PipeNode(Pos p) : Node(NodeType::Pipe, p) {}
    PipeNode(const PipeNode& o);
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// {{pipeline}}: prints the pipeline's value (nothing when it declares variables).
struct ActionNode final : Node {
    std::unique_ptr<PipeNode> pipe;

    ActionNode(Pos p, std::unique_ptr<PipeNode> pp) : Node(NodeType::Action, p), pipe(std::move(pp)) {}
    ActionNode(const ActionNode& o) : Node(o), pipe(cloneAs(*o.pipe)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// One command of a pipeline: a function call with arguments, or a single
// operand. Arguments are Identifier, Variable, Dot, Nil, Field, Chain, Bool,
// Number, String or Pipe (a parenthesised pipeline) nodes.
struct CommandNode final : Node {
    std::vector<NodePtr> args;

    explicit CommandNode(Pos p) : Node(NodeType::Command, p) {}
    CommandNode(const CommandNode& o);
    NodePtr clone() const override;
    void write(std::string& out) const override;

    // A command calling function `name` with no arguments of its own; placed
    // after other commands it receives the previous result.
    static std::unique_ptr<CommandNode> call(Pos p, std::string name);
};

struct IdentifierNode final : Node {
    std::string name;
    // The function it names, found once the template is final and before it
    // first runs (resolveFunctions), so execution need not look names up.
    // Both null: not resolved, look it up by name.
    const Func* func = nullptr;
    const Builtin* builtin = nullptr;

    IdentifierNode(Pos p, std::string n) : Node(NodeType::Identifier, p), name(std::move(n)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct DotNode final : Node {
    explicit DotNode(Pos p) : Node(NodeType::Dot, p) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct NilNode final : Node {
    explicit NilNode(Pos p) : Node(NodeType::Nil, p) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// ".A.B": field names without their dots.
struct FieldNode final : Node {
    std::vector<std::string> ident;

    FieldNode(Pos p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// Field access on an operand that is not dot or a variable: "(pipe).A.B".
struct ChainNode final : Node {
    NodePtr node;
    std::vector<std::string> field;

    ChainNode(Pos p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
    ChainNode(const ChainNode& o) : Node(o), node(o.node->clone()), field(o.field) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct BoolNode final : Node {
    bool value;

    BoolNode(Pos p, bool v) : Node(NodeType::Bool, p), value(v) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// A numeric constant; character constants ('a') are integers.
struct NumberNode final : Node {
    bool isFloat = false;  // otherwise an integer
    std::int64_t intValue = 0;
    double floatValue = 0;
    std::string text;  // as written in the source

    NumberNode(Pos p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct StringNode final : Node {
    std::string quoted;  // as written, quotes included
    std::string text;    // the value, escapes resolved

    StringNode(Pos p, std::string q, std::string t)
        : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

// if, range and with: a pipeline, a body and an optional else body. An
// "else if"/"else with" chain is an else body holding one nested node.
struct BranchNode : Node {
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list;
    std::unique_ptr<ListNode> elseList;  // may be null

    BranchNode(NodeType t, Pos p) : Node(t, p) {}
    BranchNode(const BranchNode& o);
    void write(std::string& out) const override;
    std::string_view keyword() const;  // "if", "range" or "with"
};

struct IfNode final : BranchNode {
    explicit IfNode(Pos p) : BranchNode(NodeType::If, p) {}
    NodePtr clone() const override;
};

struct RangeNode final : BranchNode {
    explicit RangeNode(Pos p) : BranchNode(NodeType::Range, p) {}
    NodePtr clone() const override;
};

struct WithNode final : BranchNode {
    explicit WithNode(Pos p) : BranchNode(NodeType::With, p) {}
    NodePtr clone() const override;
};

// {{template "name" pipeline}}; pipe may be null (dot becomes nil).
struct TemplateNode final : Node {
    std::string name;
    std::unique_ptr<PipeNode> pipe;

    TemplateNode(Pos p, std::string n) : Node(NodeType::Template, p), name(std::move(n)) {}
    TemplateNode(const TemplateNode& o);
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct BreakNode final : Node {
    explicit BreakNode(Pos p) : Node(NodeType::Break, p) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct ContinueNode final : Node {
    explicit ContinueNode(Pos p) : Node(NodeType::Continue, p) {}
    NodePtr clone() const override;
    void write(std::string& out) const override;
};

struct Location {
    int line;  // from 1
    int col;   // bytes from 0 at the start of the line
};

// One named template: its body and where its source came from.
struct Tree {
    std::string name;       // the template's own name
    std::string parseName;  // name of the top-level template whose source holds it
    std::shared_ptr<const std::string> source;  // the whole text parsed
    std::unique_ptr<ListNode> root;

    // A deep copy under another name (same source and parseName).
    std::unique_ptr<Tree> clone(std::string newName) const;

    Location location(Pos pos) const;
    // "PARSENAME:LINE:COL" for the node, as error texts write it.
    std::string errorPosition(const Node& node) const;
    // True when the body holds nothing but white-space text.
    bool isEmpty() const;
};

// All templates known under their names. One parse adds the top-level
// template and every {{define}}/{{block}} found in it.
struct TemplateSet {
    std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees;

    Tree* find(std::string_view name) {
        auto it = trees.find(name);
        return it == trees.end() ? nullptr : it->second.get();
    }
    const Tree* find(std::string_view name) const {
        auto it = trees.find(name);
        return it == trees.end() ? nullptr : it->second.get();
    }
    // Adds or replaces the tree under its own name.
    void add(std::unique_ptr<Tree> tree) {
        std::string key = tree->name;
        trees[std::move(key)] = std::move(tree);
    }
    // A deep copy of every tree.
    TemplateSet clone() const {
        TemplateSet copy;
        for (const auto& [name, tree] : trees) copy.trees.emplace(name, tree->clone(name));
        return copy;
    }
};

}  // namespace htmltmpl
