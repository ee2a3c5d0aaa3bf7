// Copying and printing of parse-tree nodes, and positions within a tree's source.
#include "htmltmpl/tree.hpp"

#include <algorithm>

namespace htmltmpl {

// ---- deep copies ----------------------------------------------------------

ListNode::ListNode(const ListNode& o) : Node(o) {
    // A null child would be dereferenced here, so the list must hold only real nodes. The copy
    // gets its own clone of each child in the same order, so editing one tree leaves the other's
    // nodes alone.
    nodes.reserve(o.nodes.size());
    for (const NodePtr& n : o.nodes) nodes.push_back(n->clone());
}

// cloneAs is used here instead of clone() because decl and cmds hold specific node types, while
// clone() hands back only a NodePtr.
PipeNode::PipeNode(const PipeNode& o) : Node(o), isAssign(o.isAssign) {
    decl.reserve(o.decl.size());
    for (const auto& v : o.decl) decl.push_back(cloneAs(*v));
    cmds.reserve(o.cmds.size());
    for (const auto& c : o.cmds) cmds.push_back(cloneAs(*c));
}

CommandNode::CommandNode(const CommandNode& o) : Node(o) {
    args.reserve(o.args.size());
    for (const NodePtr& a : o.args) args.push_back(a->clone());
}

// Builds a command whose single argument is the identifier being called; a caller that wants
// operands appends them to args after it. Command and identifier share position p, so an error on
// either points to the same place.
std::unique_ptr<CommandNode> CommandNode::call(Pos p, std::string name) {
    auto cmd = std::make_unique<CommandNode>(p);
    cmd->args.push_back(std::make_unique<IdentifierNode>(p, std::move(name)));
    return cmd;
}

// Absent parts stay null in the copy. That matters most for elseList, since write() prints an else
// clause whenever the pointer is set, even if the list is empty.
BranchNode::BranchNode(const BranchNode& o)
    : Node(o),
      pipe(o.pipe ? cloneAs(*o.pipe) : nullptr),
      list(o.list ? cloneAs(*o.list) : nullptr),
      elseList(o.elseList ? cloneAs(*o.elseList) : nullptr) {}

TemplateNode::TemplateNode(const TemplateNode& o)
    : Node(o), name(o.name), pipe(o.pipe ? cloneAs(*o.pipe) : nullptr) {}

// Each override names its own concrete type, so cloning through a Node pointer runs that type's
// copy constructor and nothing is sliced off. Node types with hand-written copy constructors above
// recurse through their children from here.
NodePtr ListNode::clone() const { return std::make_unique<ListNode>(*this); }
NodePtr TextNode::clone() const { return std::make_unique<TextNode>(*this); }
NodePtr VariableNode::clone() const { return std::make_unique<VariableNode>(*this); }
NodePtr PipeNode::clone() const { return std::make_unique<PipeNode>(*this); }
NodePtr ActionNode::clone() const { return std::make_unique<ActionNode>(*this); }
NodePtr CommandNode::clone() const { return std::make_unique<CommandNode>(*this); }
NodePtr IdentifierNode::clone() const { return std::make_unique<IdentifierNode>(*this); }
NodePtr DotNode::clone() const { return std::make_unique<DotNode>(*this); }
NodePtr NilNode::clone() const { return std::make_unique<NilNode>(*this); }
NodePtr FieldNode::clone() const { return std::make_unique<FieldNode>(*this); }
NodePtr ChainNode::clone() const { return std::make_unique<ChainNode>(*this); }
NodePtr BoolNode::clone() const { return std::make_unique<BoolNode>(*this); }
NodePtr NumberNode::clone() const { return std::make_unique<NumberNode>(*this); }
NodePtr StringNode::clone() const { return std::make_unique<StringNode>(*this); }
NodePtr IfNode::clone() const { return std::make_unique<IfNode>(*this); }
NodePtr RangeNode::clone() const { return std::make_unique<RangeNode>(*this); }
NodePtr WithNode::clone() const { return std::make_unique<WithNode>(*this); }
NodePtr TemplateNode::clone() const { return std::make_unique<TemplateNode>(*this); }
NodePtr BreakNode::clone() const { return std::make_unique<BreakNode>(*this); }
NodePtr ContinueNode::clone() const { return std::make_unique<ContinueNode>(*this); }

// ---- source-like forms ----------------------------------------------------

void ListNode::write(std::string& out) const {
    for (const NodePtr& n : nodes) n->write(out);
}

void TextNode::write(std::string& out) const { out += text; }

// Dots go only between the parts, so "$x" and "Name" give "$x.Name". FieldNode differs: it puts a
// dot before every part.
void VariableNode::write(std::string& out) const {
    for (std::size_t i = 0; i < ident.size(); ++i) {
        if (i > 0) out += '.';
        out += ident[i];
    }
}

void PipeNode::write(std::string& out) const {
    for (std::size_t i = 0; i < decl.size(); ++i) {
        if (i > 0) out += ", ";
        decl[i]->write(out);
    }
    // isAssign affects the output only when there are declarations. With declarations $i and $v
    // and commands .Items and f, the result is "$i, $v := .Items | f", or " = " in the middle when
    // isAssign is set.
    if (!decl.empty()) out += isAssign ? " = " : " := ";
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i > 0) out += " | ";
        cmds[i]->write(out);
    }
}

void ActionNode::write(std::string& out) const {
    out += "{{";
    pipe->write(out);
    out += "}}";
}

void CommandNode::write(std::string& out) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        // A nested pipeline needs its parentheses: "print (.X | len) 2" without them would read as
        // two commands of the outer pipeline, "print .X" and "len 2".
        if (args[i]->type == NodeType::Pipe) {
            out += '(';
            args[i]->write(out);
            out += ')';
        } else {
            args[i]->write(out);
        }
    }
}

void IdentifierNode::write(std::string& out) const { out += name; }
void DotNode::write(std::string& out) const { out += '.'; }
void NilNode::write(std::string& out) const { out += "nil"; }

void FieldNode::write(std::string& out) const {
    for (const std::string& f : ident) {
        out += '.';
        out += f;
    }
}

void ChainNode::write(std::string& out) const {
    // The parentheses make the fields apply to the whole pipeline's result: "(.X | f).Name"
    // without them would attach ".Name" to f alone.
    if (node->type == NodeType::Pipe) {
        out += '(';
        node->write(out);
        out += ')';
    } else {
        node->write(out);
    }
    for (const std::string& f : field) {
        out += '.';
        out += f;
    }
}

void BoolNode::write(std::string& out) const { out += value ? "true" : "false"; }
void NumberNode::write(std::string& out) const { out += text; }
void StringNode::write(std::string& out) const { out += quoted; }

std::string_view BranchNode::keyword() const {
    switch (type) {
    case NodeType::If: return "if";
    case NodeType::Range: return "range";
    // Every type other than If and Range prints as "with", so a new kind of branch needs its own
    // case here.
    default: return "with";
    }
}

// Both pipe and list must be set; only elseList may be null. An if nested in elseList is written
// in full, with its own end before the outer one, not as a combined "else if".
void BranchNode::write(std::string& out) const {
    out += "{{";
    out += keyword();
    out += ' ';
    pipe->write(out);
    out += "}}";
    list->write(out);
    if (elseList) {
        out += "{{else}}";
        elseList->write(out);
    }
    out += "{{end}}";
}

void TemplateNode::write(std::string& out) const {
    out += "{{template \"";
    out += name;  // names come from string literals; written back plainly
    out += '"';
    // Without a pipe the space is left out too, so the call ends right after the closing quote.
    if (pipe) {
        out += ' ';
        pipe->write(out);
    }
    out += "}}";
}

void BreakNode::write(std::string& out) const { out += "{{break}}"; }
void ContinueNode::write(std::string& out) const { out += "{{continue}}"; }

// ---- trees ----------------------------------------------------------------

std::unique_ptr<Tree> Tree::clone(std::string newName) const {
    // Only the name changes. Carrying over parseName and source keeps the positions stored in the
    // copied nodes meaningful, so errorPosition() gives the same answer for a node and its clone.
    auto t = std::make_unique<Tree>();
    t->name = std::move(newName);
    t->parseName = parseName;
    t->source = source;
    t->root = root ? cloneAs(*root) : nullptr;
    return t;
}

Location Tree::location(Pos pos) const {
    std::string_view text = source ? std::string_view(*source) : std::string_view();
    pos = std::min(pos, text.size());
    // The byte at pos is excluded, so a position on a newline belongs to the line that newline
    // ends.
    std::string_view before = text.substr(0, pos);
    int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    std::size_t nl = before.rfind('\n');
    std::size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
    return Location{line, static_cast<int>(pos - lineStart)};
}

std::string Tree::errorPosition(const Node& node) const {
    Location loc = location(node.pos);
    // The prefix is parseName, not name, giving for example "page:2:1".
    return parseName + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.col);
}

// True for a missing root, no nodes, or text made up only of spaces, tabs and line breaks. Any
// other node counts as content, even an action that would print nothing.
bool Tree::isEmpty() const {
    if (!root) return true;
    for (const NodePtr& n : root->nodes) {
        // This check must come before the cast below, which is valid only for a TextNode.
        if (n->type != NodeType::Text) return false;
        const std::string& t = static_cast<const TextNode&>(*n).text;
        if (t.find_first_not_of(" \t\r\n") != std::string::npos) return false;
    }
    return true;
}

}  // namespace htmltmpl
