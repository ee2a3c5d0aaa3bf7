// The escaping pass over the parse tree.
//
// An Escaper walks nodes in output order, carrying the escaping context.
// Literal text moves the context (transition.hpp); an action is given the
// escapers of its context; the branches of if/with/range must end in the
// same context; a {{template}} call escapes the callee (or a copy of it,
// one per start context) and continues in the callee's output context.
//
// Nothing is changed while walking: the escaper only records edits, keyed
// by node. Some walks are speculative (a callee's output context is first
// guessed, a loop body is walked a second time to check re-entry), so they
// run in a child Escaper whose records are kept only if the guess held.
// The edits reach the tree in commit(), once the whole pass succeeded.
#include "htmltmpl/escape.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "htmltmpl/context.hpp"
#include "htmltmpl/escapers.hpp"
#include "htmltmpl/print.hpp"
#include "htmltmpl/transition.hpp"

namespace htmltmpl {
namespace {

// ---- pipelines --------------------------------------------------------------

// The built-ins that escape on their own; allowed only at a pipeline's end.
bool isPredefinedEscaper(std::string_view name) { return name == "html" || name == "urlquery"; }

IdentifierNode* calledFunction(CommandNode& cmd) {
    if (cmd.args.empty() || cmd.args[0]->type != NodeType::Identifier) return nullptr;
    return static_cast<IdentifierNode*>(cmd.args[0].get());
}

// The predefined escaper that does the work of an inserted one, if any.
std::string_view predefinedEquivalent(std::string_view escaper) {
    if (escaper == escfn::html || escaper == escfn::rcdata || escaper == escfn::attr) return "html";
    if (escaper == escfn::urlEscaper || escaper == escfn::urlNormalizer) return "urlquery";
    return escaper;
}

// Whether `next` changes nothing in any output of `last`.
bool isRedundantAfter(std::string_view last, std::string_view next) {
    if (next == escfn::attr)
        return last == escfn::comment || last == escfn::styleString || last == escfn::regexp ||
               last == escfn::scriptString || last == escfn::templateLiteral;
    if (next == escfn::html) return last == escfn::comment;
    if (next == escfn::urlNormalizer) return last == escfn::urlEscaper;
    return false;
}

void appendCall(std::vector<std::unique_ptr<CommandNode>>& cmds, Pos pos, std::string_view name) {
    if (!cmds.empty()) {
        if (IdentifierNode* last = calledFunction(*cmds.back()); last && isRedundantAfter(last->name, name))
            return;
    }
    cmds.push_back(CommandNode::call(pos, std::string(name)));
}

// Makes the pipeline end with the escapers of `chain`, in order. A pipeline
// that already ends with "html" or "urlquery" keeps it in place of the
// inserted escaper it can stand for.
void appendEscapers(PipeNode& pipe, std::vector<std::string_view> chain) {
    if (chain.empty()) return;
    auto& cmds = pipe.cmds;
    std::size_t keep = cmds.size();
    if (!cmds.empty()) {
        CommandNode& last = *cmds.back();
        IdentifierNode* fn = calledFunction(last);
        if (fn && isPredefinedEscaper(fn->name)) {
            std::string predefined = fn->name;
            if (cmds.size() == 1 && last.args.size() > 1) {
                // {{html a b}}: print the arguments first, then escape, so
                // that the escaper can be merged like a one-argument call.
                fn->name = std::string(escfn::joinArgs);
                cmds.push_back(CommandNode::call(pipe.pos, predefined));
                ++keep;
            }
            bool merged = false;
            for (std::string_view& e : chain) {
                if (predefinedEquivalent(e) == predefined) {
                    e = predefined == "html" ? std::string_view("html") : std::string_view("urlquery");
                    merged = true;
                }
            }
            // The predefined escaper comes back at its place in the chain.
            if (merged) --keep;
        }
    }
    std::vector<std::unique_ptr<CommandNode>> rebuilt;
    std::set<std::string, std::less<>> present;
    for (std::size_t i = 0; i < keep; ++i) {
        if (IdentifierNode* fn = calledFunction(*cmds[i]))
            present.insert(std::string(predefinedEquivalent(fn->name)));
        rebuilt.push_back(std::move(cmds[i]));
    }
    for (std::string_view e : chain)
        if (!present.contains(predefinedEquivalent(e))) appendCall(rebuilt, pipe.pos, e);
    cmds = std::move(rebuilt);
}

// ---- joining contexts -------------------------------------------------------

EscapeContext failureAt(std::string where, std::string description) {
    EscapeContext c = EscapeContext::failure(std::move(description));
    c.errorWhere = std::move(where);
    return c;
}

// The context after two alternative paths: equal ones stay, ones that
// differ only in URL part or in what "/" means get that marked unknown
// (an error only if an action or "/" then needs it), anything else fails.
EscapeContext join(const EscapeContext& a, const EscapeContext& b, const std::string& where,
                   std::string_view keyword) {
    if (a.state == State::Error) return a;
    if (b.state == State::Error) return b;
    if (a.state == State::Dead) return b;
    if (b.state == State::Dead) return a;
    if (a == b) return a;

    EscapeContext c = a;
    c.urlPart = b.urlPart;
    if (c == b) {
        c.urlPart = UrlPart::Unknown;
        return c;
    }
    c = a;
    c.scriptExpr = b.scriptExpr;
    if (c == b) {
        c.scriptExpr = ScriptExpr::Unknown;
        return c;
    }
    c = a;
    c.commentHasLineEnd = b.commentHasLineEnd;
    if (c == b) {
        // Only one branch put a line end into the comment: it has one.
        c.commentHasLineEnd = true;
        return c;
    }
    // "<p title={{if .C}}{{.}}{{end}}": one branch is in an unquoted value,
    // the other still before it; an action there would be in the value.
    EscapeContext na = nudge(a), nb = nudge(b);
    if (!(na == a && nb == b)) {
        EscapeContext e = join(na, nb, where, keyword);
        if (e.state != State::Error) return e;
    }
    return failureAt(where, "{{" + std::string(keyword) + "}} branches end in different contexts: " +
                                toString(a) + ", " + toString(b));
}

// The contexts at the {{break}}s and {{continue}}s of the loop being walked.
struct LoopExits {
    LoopExits* outer;
    std::vector<std::pair<EscapeContext, std::string>> breaks;     // context, where
    std::vector<std::pair<EscapeContext, std::string>> continues;
};

// Both end the loop's pass, so they must agree with the body's end.
EscapeContext joinLoopExits(EscapeContext c, const LoopExits& exits) {
    for (const auto& [at, where] : exits.breaks) {
        c = join(c, at, where, "range");
        if (c.state == State::Error) {
            c.error = "at range loop break: " + c.error;
            c.errorWhere = where;
            return c;
        }
    }
    for (const auto& [at, where] : exits.continues) {
        c = join(c, at, where, "range");
        if (c.state == State::Error) {
            c.error = "at range loop continue: " + c.error;
            c.errorWhere = where;
            return c;
        }
    }
    return c;
}

// ---- the walk ---------------------------------------------------------------

class Escaper {
public:
    Escaper(TemplateSet& set, const Escaper* parent) : set_(set), parent_(parent) {}

    // Escapes template `name` (or its copy for context `c`) and returns its
    // output context and the name of the tree that was escaped.
    std::pair<EscapeContext, std::string> escapeTree(const EscapeContext& c, const std::string& name,
                                                     const std::string& where);
    void commit();

private:
    using Filter = std::function<bool(const Escaper&, const EscapeContext&)>;

    EscapeContext walk(EscapeContext c, Node& n);
    EscapeContext list(EscapeContext c, ListNode* n);
    EscapeContext action(EscapeContext c, ActionNode& n);
    EscapeContext text(const EscapeContext& c, TextNode& n);
    EscapeContext branch(const EscapeContext& c, BranchNode& n);
    EscapeContext call(const EscapeContext& c, TemplateNode& n);
    EscapeContext loopExit(const EscapeContext& c, Node& n, bool isBreak);

    EscapeContext computeOutput(const EscapeContext& c, Tree& t);
    std::pair<EscapeContext, bool> escapeBody(const EscapeContext& c, Tree& t);
    std::pair<EscapeContext, bool> speculate(const EscapeContext& c, ListNode* body, Tree* tree,
                                             const Filter& keep);
    void absorb(Escaper& child);

    Tree* lookup(const std::string& name);
    const EscapeContext* knownOutput(const std::string& name) const;
    std::string where(const Node& n) const { return tree_ ? tree_->errorPosition(n) : std::string(); }

    TemplateSet& set_;
    const Escaper* parent_;
    Tree* tree_ = nullptr;          // the tree being walked, for positions
    LoopExits* loop_ = nullptr;     // innermost range being walked
    int callDepth_ = 0;             // template bodies being escaped around this walk

    std::map<std::string, EscapeContext> output_;           // tree name -> output context
    std::map<std::string, std::unique_ptr<Tree>> derived_;  // copies made for a context
    std::set<std::string> called_;                           // trees called during this walk
    std::map<ActionNode*, std::vector<std::string_view>> actionEdits_;
    std::map<TemplateNode*, std::string> callEdits_;
    std::map<TextNode*, std::string> textEdits_;
};

// How many template bodies may be escaped inside one another. Each level
// copies what the levels around it have derived, so the cost grows much
// faster than the depth: at 100 levels a self-call took two minutes.
constexpr int maxEscapeCallDepth = 32;

// The name of the copy of template `name` that starts in context `c`.
std::string nameFor(const EscapeContext& c, const std::string& name) {
    if (c.isInitial()) return name;
    return name + "$" + toString(c);
}

Tree* Escaper::lookup(const std::string& name) {
    if (Tree* t = set_.find(name)) return t;
    for (const Escaper* e = this; e; e = e->parent_) {
        auto it = e->derived_.find(name);
        if (it != e->derived_.end()) return it->second.get();
    }
    return nullptr;
}

const EscapeContext* Escaper::knownOutput(const std::string& name) const {
    auto it = output_.find(name);
    return it == output_.end() ? nullptr : &it->second;
}

EscapeContext Escaper::walk(EscapeContext c, Node& n) {
    switch (n.type) {
    case NodeType::Action: return action(std::move(c), static_cast<ActionNode&>(n));
    case NodeType::Text: return text(c, static_cast<TextNode&>(n));
    case NodeType::If:
    case NodeType::Range:
    case NodeType::With: return branch(c, static_cast<BranchNode&>(n));
    case NodeType::Template: return call(c, static_cast<TemplateNode&>(n));
    case NodeType::List: return list(std::move(c), static_cast<ListNode*>(&n));
    case NodeType::Break: return loopExit(c, n, true);
    case NodeType::Continue: return loopExit(c, n, false);
    default: break;
    }
    return failureAt(where(n), "cannot escape " + n.string());
}

EscapeContext Escaper::list(EscapeContext c, ListNode* n) {
    if (!n) return c;
    for (NodePtr& m : n->nodes) {
        c = walk(std::move(c), *m);
        // Nothing after a break or continue runs; nothing after an error matters.
        if (c.state == State::Dead || c.state == State::Error) break;
    }
    return c;
}

EscapeContext Escaper::action(EscapeContext c, ActionNode& n) {
    PipeNode& pipe = *n.pipe;
    // Declaring or assigning a variable prints nothing.
    if (!pipe.decl.empty()) return c;
    c = nudge(std::move(c));

    for (std::size_t i = 0; i < pipe.cmds.size(); ++i) {
        IdentifierNode* fn = calledFunction(*pipe.cmds[i]);
        if (!fn || !isPredefinedEscaper(fn->name)) continue;
        bool notLast = i + 1 < pipe.cmds.size();
        bool htmlUnquotedPlain =
            fn->name == "html" && c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd;
        if (notLast || htmlUnquotedPlain)
            return failureAt(where(n), "predefined escaper " + quote(fn->name) + " disallowed in template");
    }

    std::vector<std::string_view> chain;
    switch (c.state) {
    case State::Error:
        return c;
    case State::Url:
    case State::StyleDqString:
    case State::StyleSqString:
    case State::StyleDqUrl:
    case State::StyleSqUrl:
    case State::StyleUrl:
        switch (c.urlPart) {
        case UrlPart::None:
            chain.push_back(escfn::urlFilter);
            [[fallthrough]];
        case UrlPart::PreQuery:
            if (c.state == State::StyleDqString || c.state == State::StyleSqString)
                chain.push_back(escfn::styleString);
            else
                chain.push_back(escfn::urlNormalizer);
            break;
        case UrlPart::QueryOrFrag:
            chain.push_back(escfn::urlEscaper);
            break;
        case UrlPart::Unknown:
            return failureAt(where(n), n.string() + " appears in an ambiguous context within a URL");
        }
        break;
    case State::Script:
        chain.push_back(escfn::scriptValue);
        // What follows a value is an operator: "/" divides.
        c.scriptExpr = ScriptExpr::DivOp;
        break;
    case State::ScriptDqString:
    case State::ScriptSqString: chain.push_back(escfn::scriptString); break;
    case State::TemplateLiteral: chain.push_back(escfn::templateLiteral); break;
    case State::Regexp: chain.push_back(escfn::regexp); break;
    case State::Style: chain.push_back(escfn::styleValue); break;
    case State::Text: chain.push_back(escfn::html); break;
    case State::Rcdata: chain.push_back(escfn::rcdata); break;
    case State::Attr: break;  // only the quoting step below
    case State::AttrName:
    case State::Tag:
        c.state = State::AttrName;
        chain.push_back(escfn::attrName);
        break;
    case State::Srcset: chain.push_back(escfn::srcset); break;
    default:
        if (!isCommentState(c.state))
            return failureAt(where(n), "unexpected context for " + n.string() + ": " + toString(c));
        chain.push_back(escfn::comment);
        break;
    }
    switch (c.delim) {
    case Delim::None: break;
    case Delim::SpaceOrTagEnd: chain.push_back(escfn::unquotedAttr); break;
    case Delim::DoubleQuote:
    case Delim::SingleQuote: chain.push_back(escfn::attr); break;
    }
    actionEdits_[&n] = std::move(chain);
    return c;
}

EscapeContext Escaper::text(const EscapeContext& c, TextNode& n) {
    TextPass pass = passLiteralText(c, n.text);
    if (pass.rewritten) textEdits_[&n] = std::move(pass.text);
    return std::move(pass.context);
}

EscapeContext Escaper::branch(const EscapeContext& c, BranchNode& n) {
    std::string_view keyword = n.keyword();
    EscapeContext c0;
    if (n.type == NodeType::Range) {
        LoopExits first{loop_, {}, {}};
        loop_ = &first;
        c0 = list(c, n.list.get());
        if (c0.state != State::Error) c0 = joinLoopExits(std::move(c0), first);
        loop_ = first.outer;
        if (c0.state == State::Error) return c0;

        // The body runs again from where it ended; it must end there again.
        LoopExits again{loop_, {}, {}};
        loop_ = &again;
        EscapeContext c1 = speculate(c0, n.list.get(), nullptr, nullptr).first;
        c0 = join(c0, c1, where(n), keyword);
        if (c0.state == State::Error) {
            loop_ = again.outer;
            c0.error = "on range loop re-entry: " + c0.error;
            c0.errorWhere = where(n);
            return c0;
        }
        c0 = joinLoopExits(std::move(c0), again);
        loop_ = again.outer;
        if (c0.state == State::Error) return c0;
    } else {
        c0 = list(c, n.list.get());
    }
    EscapeContext c1 = list(c, n.elseList.get());
    return join(c0, c1, where(n), keyword);
}

EscapeContext Escaper::loopExit(const EscapeContext& c, Node& n, bool isBreak) {
    if (!loop_) return failureAt(where(n), n.string() + " outside of range");
    (isBreak ? loop_->breaks : loop_->continues).emplace_back(c, where(n));
    EscapeContext dead;
    dead.state = State::Dead;
    return dead;
}

EscapeContext Escaper::call(const EscapeContext& c, TemplateNode& n) {
    auto [out, name] = escapeTree(c, n.name, where(n));
    if (name != n.name) callEdits_[&n] = name;
    return out;
}

std::pair<EscapeContext, std::string> Escaper::escapeTree(const EscapeContext& c, const std::string& name,
                                                          const std::string& at) {
    std::string copyName = nameFor(c, name);
    called_.insert(copyName);
    if (const EscapeContext* out = knownOutput(copyName)) return {*out, copyName};
    Tree* t = lookup(name);
    if (!t) return {failureAt(at, "no such template " + quote(name)), copyName};
    if (!t->root) return {failureAt(at, quote(name) + " is an incomplete or empty template"), copyName};
    // A template that calls itself in a context its own text changes (one
    // more "${" each time) asks for ever new copies; give up before the
    // stack does.
    if (callDepth_ >= maxEscapeCallDepth)
        return {failureAt(at, "cannot compute output context for template " + name), copyName};
    if (copyName != name) {
        Tree* copy = lookup(copyName);
        if (!copy) {
            std::unique_ptr<Tree> made = t->clone(copyName);
            copy = made.get();
            derived_[copyName] = std::move(made);
        }
        t = copy;
    }
    return {computeOutput(c, *t), copyName};
}

// A template that (indirectly) calls itself needs its output context before
// it is known: assume it ends where it starts, and if that does not hold,
// try once more assuming the context the first walk ended in.
EscapeContext Escaper::computeOutput(const EscapeContext& c, Tree& t) {
    auto [c1, ok] = escapeBody(c, t);
    if (!ok) {
        auto [c2, ok2] = escapeBody(c1, t);
        if (ok2) {
            c1 = std::move(c2);
            ok = true;
        }
    }
    if (!ok && c1.state != State::Error) {
        std::string at = t.root ? t.errorPosition(*t.root) : std::string();
        return failureAt(at, "cannot compute output context for template " + t.name);
    }
    return c1;
}

std::pair<EscapeContext, bool> Escaper::escapeBody(const EscapeContext& c, Tree& t) {
    output_[t.name] = c;
    auto keep = [&](const Escaper& child, const EscapeContext& end) {
        if (end.state == State::Error) return false;
        // Not recursive: the walk's end is the output context.
        if (!child.called_.contains(t.name)) return true;
        // Recursive: the assumption must have been right.
        return end == c;
    };
    return speculate(c, t.root.get(), &t, keep);
}

std::pair<EscapeContext, bool> Escaper::speculate(const EscapeContext& c, ListNode* body, Tree* tree,
                                                  const Filter& keep) {
    Escaper child(set_, this);
    child.loop_ = loop_;
    child.output_ = output_;
    child.tree_ = tree ? tree : tree_;
    child.callDepth_ = tree ? callDepth_ + 1 : callDepth_;
    EscapeContext end = child.list(c, body);
    bool kept = keep && keep(child, end);
    if (kept) absorb(child);
    return {std::move(end), kept};
}

void Escaper::absorb(Escaper& child) {
    for (auto& [name, out] : child.output_) output_[name] = out;
    for (auto& [name, tree] : child.derived_) derived_[name] = std::move(tree);
    called_.insert(child.called_.begin(), child.called_.end());
    for (auto& [node, chain] : child.actionEdits_) actionEdits_[node] = std::move(chain);
    for (auto& [node, name] : child.callEdits_) callEdits_[node] = std::move(name);
    for (auto& [node, text] : child.textEdits_) textEdits_[node] = std::move(text);
}

void Escaper::commit() {
    for (auto& [node, chain] : actionEdits_) appendEscapers(*node->pipe, std::move(chain));
    for (auto& [node, name] : callEdits_) node->name = std::move(name);
    for (auto& [node, text] : textEdits_) node->text = std::move(text);
    for (auto& [name, tree] : derived_) set_.add(std::move(tree));
    actionEdits_.clear();
    callEdits_.clear();
    textEdits_.clear();
    derived_.clear();
}

}  // namespace

Result<void> escapeTemplateSet(TemplateSet& set, std::string_view name) {
    Escaper escaper(set, nullptr);
    std::string topName(name);
    auto [end, escapedName] = escaper.escapeTree(EscapeContext{}, topName, topName);
    std::string where, description;
    if (end.state == State::Error) {
        where = end.errorWhere.empty() ? topName : end.errorWhere;
        description = end.error;
    } else if (end.state != State::Text) {
        where = topName;
        description = "ends in a non-text context: " + toString(end);
    } else {
        escaper.commit();
        return {};
    }
    return Error{std::string(escapeErrorPrefix) + ":" + where + ": " + description};
}

}  // namespace htmltmpl
