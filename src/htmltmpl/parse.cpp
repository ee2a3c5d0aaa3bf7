// Parser: turns the token list into trees, one per template the source names.
//
// Recursive descent over the tokens. Each step returns the node it built or
// null once a failure has been recorded in err_; every caller checks at once
// and unwinds. Nesting (control structures, parentheses) is bounded so a
// hostile template cannot exhaust the stack of the parser, the copier, the
// destructor or the executor.
#include "htmltmpl/parse.hpp"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "htmltmpl/lex.hpp"
#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

// Deepest nesting of control structures and parenthesised pipelines.
constexpr int maxParseDepth = 500;

// What textOrAction() yields: a node, or the {{end}} / {{else}} that closes a list.
struct Item {
    // Default kind is Node, so an Item returned as {} after a failure looks like a Node with a
    // null pointer; callers test err_ before they touch node.
    enum Kind { Node, End, Else } kind = Node;
    NodePtr node;
    Pos pos = 0;
    // Set by elseControl() when it stops in front of "if" or "with"; branchControl() then decides
    // whether that keyword may follow there.
    bool chained = false;  // "else if" / "else with": the keyword is still ahead
};

// Escape sequences of quoted strings and character constants. Appends the
// decoded bytes of `body` (the text between the quotes) to `out`.
bool unescape(std::string_view body, char quoteChar, std::string& out) {
    // Returns false on the first malformed sequence, and `out` may then already hold a decoded
    // prefix, so callers must discard it. The lambda below returns -1 for a character that is not
    // a hex digit.
    const auto hexVal = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == quoteChar) return false;  // an unescaped quote inside
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape.
        if (++i >= body.size()) return false;
        char e = body[i];
        switch (e) {
        case 'a': out += '\a'; continue;
        case 'b': out += '\b'; continue;
        case 'f': out += '\f'; continue;
        case 'n': out += '\n'; continue;
        case 'r': out += '\r'; continue;
        case 't': out += '\t'; continue;
        case 'v': out += '\v'; continue;
        case '\\': out += '\\'; continue;
        case '"':
        case '\'':
            // A quote may be escaped only inside its own kind of literal: \" is accepted in a
            // string and \' in a character constant, but not the other way round.
            if (e != quoteChar) return false;
            out += e;
            continue;
        default: break;
        }
        // Here i stands on the first digit. \101 gives 1*64 + 0*8 + 1 = 65, "A"; \400 gives 256,
        // which does not fit a byte and is rejected.
        if (e >= '0' && e <= '7') {  // exactly three octal digits
            if (i + 2 >= body.size()) return false;
            int v = 0;
            for (int k = 0; k < 3; ++k) {
                char d = body[i + static_cast<std::size_t>(k)];
                if (d < '0' || d > '7') return false;
                v = v * 8 + (d - '0');
            }
            if (v > 255) return false;
            out += static_cast<char>(v);
            // Stops on the last digit, because the loop's own ++i steps past it.
            i += 2;
            continue;
        }
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (digits == 0) return false;
        std::uint32_t v = 0;
        for (int k = 1; k <= digits; ++k) {
            std::size_t at = i + static_cast<std::size_t>(k);
            if (at >= body.size()) return false;
            int h = hexVal(body[at]);
            if (h < 0) return false;
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        i += static_cast<std::size_t>(digits);
        if (e == 'x') {
            out += static_cast<char>(v);
        } else {
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
            appendRune(static_cast<char32_t>(v), out);
        }
    }
    return true;
}

// Holds the state for parsing one source. The constructor tokenises and run() does the rest; run()
// moves trees_ out, so an instance serves for a single run. toks_ does not change after
// construction, which is why methods may keep a Token reference while they advance through the
// list.
class Parser {
public:
    Parser(std::string name, std::string_view text, const FuncMap& funcs)
        : name_(std::move(name)), source_(std::make_shared<const std::string>(text)), funcs_(funcs) {
        toks_ = lex(*source_);
    }

    // Alternates between {{define}} clauses, which become trees of their own, and items of the
    // main template, which collect in root. The main tree is added last, under the name of the
    // source, so the rules of addTree() also apply when a definition carries that same name.
    Result<std::vector<std::unique_ptr<Tree>>> run() {
        auto root = std::make_unique<ListNode>(0);
        while (peek().type != Tok::Eof) {
            if (peek().type == Tok::LeftDelim) {
                // Recognising a definition takes two tokens of lookahead, the delimiter and the
                // keyword. Anything else rewinds to the delimiter so that textOrAction() sees the
                // whole action. Only this loop looks for "define", so inside another construct the
                // keyword is reported as unexpected.
                std::size_t save = i_;
                next();
                if (nextNonSpace().type == Tok::Define) {
                    if (!parseDefinition()) return *err_;
                    continue;
                }
                i_ = save;
            }
            Item item = textOrAction();
            // At the top level there is no open construct for an {{end}} or {{else}} to close.
            if (!err_ && item.kind == Item::End) fail("unexpected {{end}}");
            if (!err_ && item.kind == Item::Else) fail("unexpected {{else}}");
            if (err_) return *err_;
            root->nodes.push_back(std::move(item.node));
        }
        if (!addTree(name_, std::move(root))) return *err_;
        return std::move(trees_);
    }

private:
    std::string name_;
    // Token text and the names in vars_ are views into this string, so it has to exist before
    // lexing and stay unchanged. Every tree gets a share of it in addTree().
    std::shared_ptr<const std::string> source_;
    // Held by reference: the map must outlive the parser.
    const FuncMap& funcs_;
    std::vector<Token> toks_;
    // Index of the next token to read. It equals toks_.size() once the final token has been
    // consumed.
    std::size_t i_ = 0;
    std::size_t furthest_ = 0;  // furthest token looked at, for error lines
    std::optional<Error> err_;
    // Works as a stack: declarations push, and branchControl() cuts it back to its former size
    // when the construct ends. "$" is at the bottom and therefore known everywhere.
    std::vector<std::string_view> vars_{"$"};  // variables in scope
    // Number of {{range}} bodies around the current position; loopControl() refuses break and
    // continue when it is 0.
    int rangeDepth_ = 0;
    // Current nesting, raised by enter() and lowered by the caller after the nested parse returns.
    int depth_ = 0;
    std::vector<std::unique_ptr<Tree>> trees_;

    // ---- tokens ----

    const Token& peek() {
        // Clamping to the last token lets callers look ahead at the end of the input without a
        // bounds check of their own. It relies on the list holding at least one token.
        std::size_t k = std::min(i_, toks_.size() - 1);
        furthest_ = std::max(furthest_, k);
        return toks_[k];
    }
    const Token& next() {
        const Token& t = peek();
        // Consuming the last token moves i_ one past it, so that a following backup() lands on the
        // last token again and not on the one before it.
        if (i_ < toks_.size() - 1) ++i_;  // the final Eof/Error token is sticky
        else i_ = toks_.size();
        return t;
    }
    // Undoes one next(). After nextNonSpace() this returns to the token itself, not to the white
    // space that was skipped before it.
    void backup() { --i_; }
    const Token& peekNonSpace() {
        while (peek().type == Tok::Space) next();
        return peek();
    }
    const Token& nextNonSpace() {
        while (peek().type == Tok::Space) next();
        return next();
    }

    // ---- failures ----

    std::nullptr_t fail(const std::string& description) {
        if (!err_) {
            // The line is that of the furthest token peeked at, which can lie beyond the token
            // complained about: furthest_ is not lowered when i_ is rewound.
            int line = toks_[std::min(furthest_, toks_.size() - 1)].line;
            err_ = Error{"template: " + name_ + ":" + std::to_string(line) + ": " + description};
        }
        return nullptr;
    }
    std::nullptr_t unexpected(const Token& t, std::string_view context) {
        // A lexical fault takes precedence: its own description says more than the place where the
        // parser ran into it.
        if (t.type == Tok::Error) return fail(t.error);
        return fail("unexpected " + describe(t) + " in " + std::string(context));
    }
    // Skips white space and consumes one token even when it does not match; a mismatch is
    // recorded, so the parse ends there.
    bool expect(Tok type, std::string_view context) {
        const Token& t = nextNonSpace();
        if (t.type != type) {
            unexpected(t, context);
            return false;
        }
        return true;
    }
    // On success the caller must pair this with --depth_. On failure the counter stays raised,
    // which does no harm because the recorded error ends the parse.
    bool enter() {
        if (++depth_ > maxParseDepth) {
            fail("max depth exceeded");
            return false;
        }
        return true;
    }

    // ---- templates ----

    // Records a finished template. Within one source a name may be defined
    // once with a body; an empty definition never replaces a non-empty one.
    bool addTree(std::string name, std::unique_ptr<ListNode> root) {
        auto tree = std::make_unique<Tree>();
        tree->name = std::move(name);
        tree->parseName = name_;
        tree->source = source_;
        tree->root = std::move(root);
        // trees_ holds at most one tree per name, so the first match settles the outcome: an empty
        // newcomer is dropped, an empty existing tree is replaced in its place, and two trees with
        // bodies are an error.
        for (auto& existing : trees_) {
            if (existing->name != tree->name) continue;
            if (tree->isEmpty()) return true;
            if (!existing->isEmpty()) {
                fail("multiple definition of template " + quote(tree->name));
                return false;
            }
            existing = std::move(tree);
            return true;
        }
        trees_.push_back(std::move(tree));
        return true;
    }

    // Template names must be literals, quoted or raw, so they are known while parsing. An empty
    // optional means the error has already been recorded.
    std::optional<std::string> templateName(const Token& t, std::string_view context) {
        if (t.type != Tok::String && t.type != Tok::RawString) {
            unexpected(t, context);
            return std::nullopt;
        }
        std::string s;
        if (!unquote(t, s)) return std::nullopt;
        return s;
    }

    // {{define "name"}} ... {{end}}, after "{{define".
    bool parseDefinition() {
        auto name = templateName(nextNonSpace(), "define clause");
        if (!name || !expect(Tok::RightDelim, "define clause")) return false;
        // A definition sees only its own variables.
        auto outerVars = std::move(vars_);
        vars_ = {"$"};
        auto [list, end] = itemList();
        vars_ = std::move(outerVars);
        if (err_) return false;
        if (end.kind != Item::End) {
            fail("unexpected {{else}} in define clause");
            return false;
        }
        return addTree(std::move(*name), std::move(list));
    }

    // A list of nodes up to the {{end}} or {{else}} that closes it.
    std::pair<std::unique_ptr<ListNode>, Item> itemList() {
        auto list = std::make_unique<ListNode>(peekNonSpace().pos);
        while (peekNonSpace().type != Tok::Eof) {
            Item item = textOrAction();
            if (err_) return {nullptr, Item{}};
            if (item.kind != Item::Node) return {std::move(list), std::move(item)};
            list->nodes.push_back(std::move(item.node));
        }
        // Reaching the end of the source here means that a construct was left open.
        fail("unexpected EOF");
        return {nullptr, Item{}};
    }

    Item textOrAction() {
        const Token& t = nextNonSpace();
        if (t.type == Tok::Text) return Item{Item::Node, std::make_unique<TextNode>(t.pos, std::string(t.text))};
        if (t.type == Tok::LeftDelim) {
            // Each action takes one level, and the body of a control structure is parsed within
            // that level, so an action inside an {{if}} inside a {{range}} runs at depth 3.
            if (!enter()) return {};
            Item item = action();
            --depth_;
            return item;
        }
        unexpected(t, "input");
        return {};
    }

    // After "{{": a control keyword, or a pipeline to print.
    Item action() {
        const Token& t = nextNonSpace();
        Pos pos = t.pos;
        switch (t.type) {
        case Tok::Block: return Item{Item::Node, blockControl()};
        case Tok::Break: return Item{Item::Node, loopControl(pos, true)};
        case Tok::Continue: return Item{Item::Node, loopControl(pos, false)};
        case Tok::Else: return elseControl(pos);
        case Tok::End:
            if (!expect(Tok::RightDelim, "end")) return {};
            return Item{Item::End, nullptr, pos};
        case Tok::If: return Item{Item::Node, branchControl(std::make_unique<IfNode>(pos), "if")};
        case Tok::Range: return Item{Item::Node, branchControl(std::make_unique<RangeNode>(pos), "range")};
        case Tok::With: return Item{Item::Node, branchControl(std::make_unique<WithNode>(pos), "with")};
        case Tok::Template: return Item{Item::Node, templateControl()};
        default: break;
        }
        // The token belongs to the pipeline, so it goes back before pipeline() reads it as part of
        // a declaration or command.
        backup();
        auto pipe = pipeline("command", Tok::RightDelim);
        if (!pipe) return {};
        return Item{Item::Node, std::make_unique<ActionNode>(pos, std::move(pipe))};
    }

    Item elseControl(Pos pos) {
        const Token& p = peekNonSpace();
        // Leaves "if" or "with" unread and reports its position, so that branchControl() can
        // compare the keyword with the construct it is parsing.
        if (p.type == Tok::If || p.type == Tok::With) return Item{Item::Else, nullptr, p.pos, true};
        if (!expect(Tok::RightDelim, "else")) return {};
        return Item{Item::Else, nullptr, pos};
    }

    NodePtr loopControl(Pos pos, bool isBreak) {
        const char* word = isBreak ? "{{break}}" : "{{continue}}";
        // The closing delimiter is checked first, so {{break 1}} is reported as a syntax error
        // even outside a range.
        if (!expect(Tok::RightDelim, word)) return nullptr;
        if (rangeDepth_ == 0) return fail(std::string(word) + " outside {{range}}");
        if (isBreak) return std::make_unique<BreakNode>(pos);
        return std::make_unique<ContinueNode>(pos);
    }

    // if / range / with, after the keyword: pipeline, body, optional else.
    NodePtr branchControl(std::unique_ptr<BranchNode> node, std::string_view context) {
        // Marks the scope before the pipeline is parsed, so a variable declared in the pipeline
        // itself, as in {{if $x := .A}}, also ends with the construct.
        std::size_t varMark = vars_.size();
        node->pipe = pipeline(context, Tok::RightDelim);
        if (!node->pipe) return nullptr;
        // Replaces the keyword position given at construction with that of the pipeline.
        node->pos = node->pipe->pos;
        bool isRange = node->type == NodeType::Range;
        // Covers the main body alone. The else list is parsed after the decrement, so a {{break}}
        // there needs an enclosing range.
        if (isRange) ++rangeDepth_;
        auto [list, end] = itemList();
        if (isRange) --rangeDepth_;
        if (err_) return nullptr;
        node->list = std::move(list);
        if (end.kind == Item::Else) {
            const Token& kw = peek();
            // "if" chains only with "if" and "with" only with "with". Any other pairing, such as
            // {{range}} with {{else if}}, falls to the branch below, where itemList() meets the
            // bare keyword and fails.
            if (end.chained && ((context == "if" && kw.type == Tok::If) || (context == "with" && kw.type == Tok::With))) {
                // "{{else if ...}}": the nested node consumes the final {{end}}.
                next();
                node->elseList = std::make_unique<ListNode>(end.pos);
                // Each link of a chain recurses, so it counts as a level as well: an {{if}} at the
                // top level has depth 1, its first {{else if}} depth 2, the next one depth 3.
                if (!enter()) return nullptr;
                NodePtr nested = context == "if" ? branchControl(std::make_unique<IfNode>(kw.pos), "if")
                                                 : branchControl(std::make_unique<WithNode>(kw.pos), "with");
                --depth_;
                if (!nested) return nullptr;
                node->elseList->nodes.push_back(std::move(nested));
            } else {
                auto [elseList, elseEnd] = itemList();
                if (err_) return nullptr;
                // An else list may be closed only by {{end}}; a second {{else}} is an error.
                if (elseEnd.kind != Item::End) return fail("expected end; found {{else}}");
                node->elseList = std::move(elseList);
            }
        }
        // Drops the names declared in the pipeline and in the bodies.
        vars_.resize(varMark);
        return node;
    }

    NodePtr templateControl() {
        const Token& t = nextNonSpace();
        auto name = templateName(t, "template clause");
        if (!name) return nullptr;
        auto node = std::make_unique<TemplateNode>(t.pos, std::move(*name));
        // The argument is optional: with "}}" right after the name, pipe stays null. Any other
        // token is put back, because it starts the pipeline.
        if (nextNonSpace().type != Tok::RightDelim) {
            backup();
            node->pipe = pipeline("template clause", Tok::RightDelim);
            if (!node->pipe) return nullptr;
        }
        return node;
    }

    // {{block "name" pipeline}} body {{end}}: defines "name" and calls it.
    NodePtr blockControl() {
        const Token& t = nextNonSpace();
        auto name = templateName(t, "block clause");
        if (!name) return nullptr;
        auto node = std::make_unique<TemplateNode>(t.pos, *name);
        // Parsed before the scope is swapped, so the argument may use the variables of the
        // surrounding template, while the body below sees only "$".
        node->pipe = pipeline("block clause", Tok::RightDelim);
        if (!node->pipe) return nullptr;
        auto savedVars = std::move(vars_);
        int savedRange = rangeDepth_;
        vars_ = {"$"};
        // The body becomes a separate template, so a {{break}} in it cannot refer to a range
        // around the block. depth_ is not reset, because the parser's own recursion continues
        // through the body.
        rangeDepth_ = 0;
        auto [list, end] = itemList();
        vars_ = std::move(savedVars);
        rangeDepth_ = savedRange;
        if (err_) return nullptr;
        if (end.kind != Item::End) return fail("unexpected {{else}} in block clause");
        // The body goes into trees_ and follows the same duplicate rules as a {{define}}; the node
        // returned is just the call that stands in its place.
        if (!addTree(std::move(*name), std::move(list))) return nullptr;
        return node;
    }

    // ---- pipelines ----

    std::unique_ptr<PipeNode> pipeline(std::string_view context, Tok end) {
        auto pipe = std::make_unique<PipeNode>(peekNonSpace().pos);
        if (!declarations(*pipe, context)) return nullptr;
        for (;;) {
            const Token& t = nextNonSpace();
            if (t.type == end) break;
            switch (t.type) {
            case Tok::Bool:
            case Tok::CharConst:
            case Tok::Dot:
            case Tok::Field:
            case Tok::Identifier:
            case Tok::Number:
            case Tok::Nil:
            case Tok::RawString:
            case Tok::String:
            case Tok::Variable:
            case Tok::LeftParen: {
                // command() reads its first operand itself, so the token is returned to it. It
                // consumes a following "|", so the next pass of the loop starts at the next stage.
                backup();
                auto cmd = command();
                if (!cmd) return nullptr;
                pipe->cmds.push_back(std::move(cmd));
                continue;
            }
            default: return unexpected(t, context);
            }
        }
        if (pipe->cmds.empty()) return fail("missing value for " + std::string(context));
        // A constant may only open a pipeline, as later stages have to be something that can be
        // called. args[0] exists because command() rejects an empty command. Stages are counted
        // from 1 in the message: {{1 | 2}} fails at k = 1 with "stage 2".
        for (std::size_t k = 1; k < pipe->cmds.size(); ++k) {
            switch (pipe->cmds[k]->args[0]->type) {
            case NodeType::Bool:
            case NodeType::Dot:
            case NodeType::Nil:
            case NodeType::Number:
            case NodeType::String:
                return fail("non executable command in pipeline stage " + std::to_string(k + 1));
            default: break;
            }
        }
        return pipe;
    }

    // "$x :=", "$x =", and for range "$i, $e :=". Leaves the tokens alone
    // when the pipeline does not start with a declaration.
    bool declarations(PipeNode& pipe, std::string_view context) {
        if (peekNonSpace().type != Tok::Variable) return true;
        std::size_t start = i_;
        const Token& v = next();
        const Token& after = peekNonSpace();
        // The two-variable form is tied to the "range" context; elsewhere a comma after the first
        // variable is reported as too many declarations.
        if (after.type == Tok::Char && after.text == "," && context == "range") {
            next();
            const Token& v2 = nextNonSpace();
            if (v2.type != Tok::Variable) return fail("range can only initialize variables"), false;
            const Token& op = nextNonSpace();
            if (op.type != Tok::Declare && op.type != Tok::Assign) return unexpected(op, context), false;
            // One operator governs both variables, so "$i, $e = ..." requires both to be in scope
            // already.
            if (!declare(pipe, v, op.type) || !declare(pipe, v2, op.type)) return false;
            return true;
        }
        if (after.type == Tok::Char && after.text == ",")
            return fail("too many declarations in " + std::string(context)), false;
        if (after.type == Tok::Declare || after.type == Tok::Assign) {
            next();
            return declare(pipe, v, after.type);
        }
        // The variable was an operand after all. Rewinding also brings back the white space
        // skipped by peekNonSpace(), which command() needs to tell arguments apart.
        i_ = start;
        return true;
    }

    bool declare(PipeNode& pipe, const Token& v, Tok op) {
        pipe.isAssign = op == Tok::Assign;
        // "=" needs a variable that is in scope, whereas ":=" adds a new entry even if the name
        // already exists, so an inner declaration can shadow an outer one.
        if (pipe.isAssign && !known(v.text)) return fail("undefined variable " + quote(v.text)), false;
        pipe.decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{std::string(v.text)}));
        if (!pipe.isAssign) vars_.push_back(v.text);
        return true;
    }

    bool known(std::string_view var) const {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
            if (*it == var) return true;
        return false;
    }

    // Collects operands separated by white space. The command ends at "|", which is consumed, or
    // at "}}" or ")", which is put back for pipeline() to judge. Two operands without a space
    // between them, as in f(x), are an error.
    std::unique_ptr<CommandNode> command() {
        auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
        for (;;) {
            peekNonSpace();
            NodePtr arg = operand();
            // A null operand is not necessarily a failure: in "{{f }}" the space is followed by no
            // term, so term() returns null without setting err_. Only err_ tells the two cases
            // apart.
            if (err_) return nullptr;
            if (arg) cmd->args.push_back(std::move(arg));
            const Token& t = next();
            if (t.type == Tok::Space) continue;
            if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
                backup();
            } else if (t.type == Tok::Pipe) {
                Tok p = peekNonSpace().type;
                if (p == Tok::RightDelim || p == Tok::RightParen) return fail("missing command after pipe");
            } else {
                return unexpected(t, "operand");
            }
            break;
        }
        if (cmd->args.empty()) return fail("empty command");
        return cmd;
    }

    // A term followed by any ".Field" accesses.
    NodePtr operand() {
        NodePtr node = term();
        // Uses peek() and not peekNonSpace(), because white space is significant here: "$x.A" is
        // one operand, while "$x .A" is two.
        if (!node || peek().type != Tok::Field) return node;
        std::vector<std::string> fields;
        while (peek().type == Tok::Field) fields.emplace_back(next().text.substr(1));
        switch (node->type) {
        case NodeType::Field: {
            auto& f = static_cast<FieldNode&>(*node);
            // Field and variable nodes hold a path, so the names are joined to it: "$x.A.B"
            // becomes the single node {"$x", "A", "B"}. substr(1) above has removed the dot of
            // each field token.
            f.ident.insert(f.ident.end(), fields.begin(), fields.end());
            return node;
        }
        case NodeType::Variable: {
            auto& v = static_cast<VariableNode&>(*node);
            v.ident.insert(v.ident.end(), fields.begin(), fields.end());
            return node;
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot: return fail("unexpected . after term " + quote(node->string()));
        default: {
            // Other terms, such as a parenthesised pipeline in "(f .X).Name", cannot store a path,
            // so a ChainNode wraps them and carries the field names.
            Pos pos = node->pos;
            auto chain = std::make_unique<ChainNode>(pos, std::move(node));
            chain->field = std::move(fields);
            return chain;
        }
        }
    }

    // Returns null in two situations: with err_ set after a failure, or without it when the next
    // token does not start a term; in the latter case the token is put back for command() to
    // handle.
    NodePtr term() {
        const Token& t = nextNonSpace();
        switch (t.type) {
        case Tok::Identifier:
            // Functions are resolved while parsing, so a misspelt name fails here and not during
            // execution.
            if (!isBuiltin(t.text) && !funcs_.has(t.text)) return fail("function " + quote(t.text) + " not defined");
            return std::make_unique<IdentifierNode>(t.pos, std::string(t.text));
        case Tok::Dot: return std::make_unique<DotNode>(t.pos);
        case Tok::Nil: return std::make_unique<NilNode>(t.pos);
        case Tok::Variable:
            if (!known(t.text)) return fail("undefined variable " + quote(t.text));
            return std::make_unique<VariableNode>(t.pos, std::vector<std::string>{std::string(t.text)});
        case Tok::Field: return std::make_unique<FieldNode>(t.pos, std::vector<std::string>{std::string(t.text.substr(1))});
        case Tok::Bool: return std::make_unique<BoolNode>(t.pos, t.text == "true");
        case Tok::CharConst:
        case Tok::Number: return number(t);
        case Tok::LeftParen: {
            if (!enter()) return nullptr;
            auto pipe = pipeline("parenthesized pipeline", Tok::RightParen);
            --depth_;
            return pipe;
        }
        case Tok::String:
        case Tok::RawString: {
            std::string s;
            if (!unquote(t, s)) return nullptr;
            return std::make_unique<StringNode>(t.pos, std::string(t.text), std::move(s));
        }
        default: backup(); return nullptr;
        }
    }

    // ---- literals ----

    bool unquote(const Token& t, std::string& out) {
        // Drops the quote at either end; the token must therefore be at least two bytes long.
        std::string_view body = t.text.substr(1, t.text.size() - 2);
        if (t.type == Tok::RawString) {
            // Carriage returns are removed from raw strings, so CRLF line ends in the source yield
            // plain line feeds.
            for (char c : body)
                if (c != '\r') out += c;
            return true;
        }
        if (!unescape(body, '"', out)) {
            fail("bad string syntax: " + std::string(t.text));
            return false;
        }
        return true;
    }

    // Fills a NumberNode from a character constant, a float or an integer. The cases are tested in
    // that order, because the integer code further down accepts nothing but a prefix and digits.
    NodePtr number(const Token& t) {
        auto node = std::make_unique<NumberNode>(t.pos, std::string(t.text));
        if (t.type == Tok::CharConst) {
            std::string bytes;
            std::string_view body = t.text.substr(1, t.text.size() - 2);
            if (body.empty() || !unescape(body, '\'', bytes) || bytes.empty())
                return fail("malformed character constant: " + std::string(t.text));
            // One character: a single escape byte or one UTF-8 sequence.
            Rune r = decodeRune(bytes);
            // \x and octal escapes give a byte value, so '\377' is 255 even though that byte alone
            // is not valid UTF-8. Other constants must decode to one character that uses up all
            // the bytes: 'ab' decodes to one byte out of two and fails.
            bool byteEscape = body.size() == 4 && body[0] == '\\' && body[1] == 'x';
            bool octalEscape = body.size() == 4 && body[0] == '\\' && body[1] >= '0' && body[1] <= '7';
            if (byteEscape || octalEscape)
                node->intValue = static_cast<unsigned char>(bytes[0]);
            else if (static_cast<std::size_t>(r.size) != bytes.size())
                return fail("malformed character constant: " + std::string(t.text));
            else
                node->intValue = r.cp;
            return node;
        }
        // Underscores only group digits: 1_000 is read as 1000. Their placement is checked on the
        // original text below, since this copy no longer has them.
        std::string clean;
        for (char c : t.text)
            if (c != '_') clean += c;
        std::string_view digits = clean;
        bool neg = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            neg = digits[0] == '-';
            digits.remove_prefix(1);
        }
        // Must be known before the float test, because "e" is a digit in hexadecimal: 1e3 is the
        // float 1000, but 0x1e3 is the integer 483. Hexadecimal exponents are written with "p".
        bool hex = digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
        bool isFloat = digits.find('.') != std::string_view::npos ||
                       (hex ? digits.find_first_of("pP") : digits.find_first_of("eE")) != std::string_view::npos;
        const std::string bad = "bad number syntax: " + quote(t.text);
        if (digits.empty() || t.text.find("__") != std::string_view::npos || t.text.back() == '_') return fail(bad);
        if (isFloat) {
            bool binOrOct = digits.size() > 1 && digits[0] == '0' &&
                            (digits[1] == 'b' || digits[1] == 'B' || digits[1] == 'o' || digits[1] == 'O');
            if (binOrOct) return fail(bad);
            std::string text(clean);
            // strtod() sets errno on a range error but does not clear it on success, so an old
            // value has to be removed first.
            errno = 0;
            char* end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            // The conversion must use up the whole text, and an out-of-range value such as 1e999
            // is refused and not passed on as infinity.
            if (end != text.c_str() + text.size() || errno == ERANGE) return fail(bad);
            node->isFloat = true;
            node->floatValue = d;
            return node;
        }
        int base = 10;
        if (hex) {
            base = 16;
            digits.remove_prefix(2);
        } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
            base = 2;
            digits.remove_prefix(2);
        } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) {
            base = 8;
            digits.remove_prefix(2);
        } else if (digits.size() > 1 && digits[0] == '0') {
            base = 8;
            digits.remove_prefix(1);
        }
        // Catches a prefix with no digits after it, such as "0x".
        if (digits.empty()) return fail(bad);
        std::uint64_t v = 0;
        for (char c : digits) {
            // 99 exceeds every base, so any other character fails the next test.
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
            if (d >= base) return fail(bad);
            // Tests before multiplying, so that v * base + d cannot wrap around.
            if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return fail(bad);
            v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        }
        // The negative range reaches one further than the positive: -9223372036854775808 is
        // accepted, the same digits without the sign are not.
        const std::uint64_t limit = neg ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
        if (v > limit) return fail(bad);
        // Negating in unsigned arithmetic avoids signed overflow for the smallest value. For -5, 0
        // - 5 wraps to 2^64 - 5, which converts to -5.
        node->intValue = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        return node;
    }
};

}  // namespace

// Same as parseInto() on an empty set; on failure the caller gets the error and no partial set.
Result<TemplateSet> parse(std::string name, std::string_view text, const FuncMap& funcs) {
    TemplateSet set;
    if (auto r = parseInto(set, std::move(name), text, funcs); !r) return r.error();
    return set;
}

// The source is parsed completely before the set is touched, so a parse error leaves the set as it
// was.
Result<void> parseInto(TemplateSet& set, std::string name, std::string_view text, const FuncMap& funcs) {
    auto trees = Parser(std::move(name), text, funcs).run();
    if (!trees) return trees.error();
    for (auto& tree : *trees) {
        Tree* old = set.find(tree->name);
        // An empty template does not displace one of the same name already in the set, which
        // matches the rule addTree() applies within one source. An empty template with a new name
        // is still added.
        if (old && tree->isEmpty()) continue;
        set.add(std::move(tree));
    }
    return {};
}

}  // namespace htmltmpl
