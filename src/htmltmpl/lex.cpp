// Lexer: literal text, action delimiters with trim markers, comments, and the
// operands and punctuation inside actions.
#include "htmltmpl/lex.hpp"

#include <cstdio>

#include "htmltmpl/print.hpp"

namespace htmltmpl {
namespace {

// Splits template source into a flat list of tokens in one forward pass. Lexer::run alternates
// lexText, which takes literal text up to the next "{{", with lexAction, which takes one action or
// comment through its "}}". Both advance the shared position pos_, and trimNextText_ carries a
// trim marker from the end of an action to the text after it. A step returns false to stop the
// loop, so the list ends with either one Eof token or one Error token, and nothing follows an
// error. Only the shape of tokens is checked here, not their grammar.
constexpr std::string_view leftDelim = "{{";
constexpr std::string_view rightDelim = "}}";

// A fixed ASCII set, independent of the locale; bytes of non-ASCII characters are never space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits and "_"; every byte of a non-ASCII character counts as a
// letter so identifiers may hold any UTF-8 text.
bool isAlnum(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || u >= 0x80;
}

// Returns a suffix of s, so the drop in size is the number of bytes skipped; lexText uses that to
// correct the start position.
std::string_view trimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

std::string_view trimRight(std::string_view s) {
    // Text that is all white space takes n down to 0 and gives an empty view.
    std::size_t n = s.size();
    while (n > 0 && isSpace(s[n - 1])) --n;
    return s.substr(0, n);
}

// "U+0041 'A'", the form used when naming a bad character.
std::string describeChar(char c) {
    char buf[32];
    unsigned char u = static_cast<unsigned char>(c);
    // Only printable ASCII is shown as a character. Bytes from 0x80 up do not get here, because
    // isAlnum accepts them and the callers pass only what it refused.
    if (u >= 0x20 && u < 0x7f)
        std::snprintf(buf, sizeof buf, "U+%04X '%c'", u, c);
    else
        std::snprintf(buf, sizeof buf, "U+%04X", u);
    return buf;
}

struct KeywordEntry {
    std::string_view word;
    Tok type;
};

// Whole words are compared, case included, so "iffy" and "If" stay identifiers. true and false
// share one token type and differ only in their text.
constexpr KeywordEntry keywords[] = {
    {"block", Tok::Block},   {"break", Tok::Break},       {"continue", Tok::Continue},
    {"define", Tok::Define}, {"else", Tok::Else},         {"end", Tok::End},
    {"if", Tok::If},         {"range", Tok::Range},       {"template", Tok::Template},
    {"with", Tok::With},     {"true", Tok::Bool},         {"false", Tok::Bool},
    {"nil", Tok::Nil},
};

// Works on a view, so the source must outlive the lexer. An instance serves for one run, which
// moves the token list out and leaves pos_ where it stopped.
class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}

    std::vector<Token> run() {
        // The && matters: lexAction assumes pos_ is at "{{", which holds only when lexText
        // returned true.
        while (lexText() && lexAction()) {
        }
        return std::move(tokens_);
    }

private:
    std::string_view src_;
    std::size_t pos_ = 0;
    std::vector<Token> tokens_;
    bool trimNextText_ = false;  // the last action ended with " -}}"
    // Parentheses open in the current action; reset at each "{{".
    int parenDepth_ = 0;
    // Line counting moves forward only, as tokens come in source order.
    std::size_t linePos_ = 0;
    int line_ = 1;

    int lineAt(Pos p) {
        for (; linePos_ < p && linePos_ < src_.size(); ++linePos_)
            if (src_[linePos_] == '\n') ++line_;
        return line_;
    }

    // Takes the half-open range from start to end and leaves pos_ alone; callers advance it
    // themselves, often within the argument.
    void emit(Tok type, Pos start, std::size_t end) {
        tokens_.push_back(Token{type, start, lineAt(start), src_.substr(start, end - start), {}});
    }

    // Always returns false, so a caller can write "return fail(...)" and the result travels up to
    // stop run.
    bool fail(Pos at, std::string description) {
        tokens_.push_back(Token{Tok::Error, at, lineAt(at), {}, std::move(description)});
        return false;
    }

    bool startsWith(std::size_t p, std::string_view s) const {
        // The size test comes first because substr throws when p is beyond the end; p equal to the
        // size is fine and gives an empty view.
        return src_.size() >= p && src_.substr(p).starts_with(s);
    }
    // The '\0' given past the end is neither space, digit nor letter, so scanning loops stop there
    // without a bounds check. A real NUL byte looks the same, hence the separate atEnd.
    char at(std::size_t p) const { return p < src_.size() ? src_[p] : '\0'; }
    bool atEnd(std::size_t p) const { return p >= src_.size(); }

    // "- " right after "{{".
    bool leftTrimAt(std::size_t p) const { return at(p) == '-' && p + 1 < src_.size() && isSpace(src_[p + 1]); }
    // " -}}".
    bool rightTrimAt(std::size_t p) const {
        return p + 1 < src_.size() && isSpace(src_[p]) && src_[p + 1] == '-' && startsWith(p + 2, rightDelim);
    }

    // Literal text up to the next "{{" (or the end). Returns false at the end.
    bool lexText() {
        std::size_t start = pos_;
        std::size_t delim = src_.find(leftDelim, pos_);
        std::size_t end = delim == std::string_view::npos ? src_.size() : delim;
        std::string_view text = src_.substr(start, end - start);
        if (trimNextText_) {
            std::string_view t = trimLeft(text);
            // Moves the start along with the trimmed text so the token points at its first kept
            // character: "  hi" at 10 becomes "hi" at 12.
            start += text.size() - t.size();
            text = t;
            // Cleared even if the text is empty, so a marker affects only the text directly after
            // its action, not text beyond a following action.
            trimNextText_ = false;
        }
        if (delim != std::string_view::npos && leftTrimAt(delim + leftDelim.size())) text = trimRight(text);
        // Text that is empty, or trimmed to nothing, leaves no token.
        if (!text.empty()) tokens_.push_back(Token{Tok::Text, start, lineAt(start), text, {}});
        pos_ = end;
        if (delim == std::string_view::npos) {
            emit(Tok::Eof, pos_, pos_);
            return false;
        }
        return true;
    }

    // From "{{" through "}}". Returns false after an error.
    bool lexAction() {
        std::size_t delimPos = pos_;
        std::size_t p = pos_ + leftDelim.size();
        // The marker needs white space after its "-", so "{{- 3}}" trims and holds 3, while
        // "{{-3}}" is the number -3 without trimming.
        if (leftTrimAt(p)) p += 2;
        if (startsWith(p, "/*")) return lexComment(delimPos, p);
        emit(Tok::LeftDelim, delimPos, delimPos + leftDelim.size());
        pos_ = p;
        parenDepth_ = 0;
        return lexInside();
    }

    bool lexComment(std::size_t delimPos, std::size_t p) {
        std::size_t close = src_.find("*/", p + 2);
        if (close == std::string_view::npos) return fail(delimPos, "unclosed comment");
        std::size_t after = close + 2;
        if (rightTrimAt(after)) {
            trimNextText_ = true;
            // Skips the space and "-" (2 bytes) and then the delimiter.
            pos_ = after + 2 + rightDelim.size();
            return true;
        }
        if (!startsWith(after, rightDelim)) return fail(delimPos, "comment ends before closing delimiter");
        pos_ = after + rightDelim.size();
        return true;
    }

    bool lexInside() {
        for (;;) {
            // Must be tested first: otherwise the space of " -}}" would become a Space token and
            // its "-" would start a number, and "}}" would come out as two Char tokens.
            if (rightTrimAt(pos_) || startsWith(pos_, rightDelim)) return lexRightDelim();
            if (atEnd(pos_)) return fail(pos_, "unclosed action");
            char c = src_[pos_];
            std::size_t start = pos_;
            if (isSpace(c)) {
                lexSpace();
            } else if (c == '=') {
                emit(Tok::Assign, start, ++pos_);
            } else if (c == ':') {
                if (at(pos_ + 1) != '=') return fail(start, "expected :=");
                pos_ += 2;
                emit(Tok::Declare, start, pos_);
            } else if (c == '|') {
                emit(Tok::Pipe, start, ++pos_);
            } else if (c == '"') {
                if (!lexQuoted('"', "unterminated quoted string")) return false;
                emit(Tok::String, start, pos_);
            } else if (c == '\'') {
                if (!lexQuoted('\'', "unterminated character constant")) return false;
                emit(Tok::CharConst, start, pos_);
            } else if (c == '`') {
                // A raw string has no escapes and may span lines; only the next backquote ends it.
                std::size_t close = src_.find('`', pos_ + 1);
                if (close == std::string_view::npos) return fail(start, "unterminated raw quoted string");
                pos_ = close + 1;
                emit(Tok::RawString, start, pos_);
            } else if (c == '$') {
                // Order matters from here on: a "." before a digit starts a number such as .5, any
                // other "." a field, and digits must be caught before isAlnum, which accepts them
                // too.
                if (!lexWord(Tok::Variable)) return false;
            } else if (c == '.' && isDigit(at(pos_ + 1))) {
                if (!lexNumber()) return false;
            } else if (c == '.') {
                if (!lexWord(Tok::Field)) return false;
            } else if (c == '+' || c == '-' || isDigit(c)) {
                if (!lexNumber()) return false;
            } else if (isAlnum(c)) {
                if (!lexIdentifier()) return false;
            } else if (c == '(') {
                ++parenDepth_;
                emit(Tok::LeftParen, start, ++pos_);
            } else if (c == ')') {
                // Catches a ")" with no partner at once; a "(" left open is found only at the
                // closing delimiter.
                if (--parenDepth_ < 0) return fail(start, "unexpected right paren");
                emit(Tok::RightParen, start, ++pos_);
            } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) {
                // Other printable ASCII, such as a comma, is passed on for the parser to judge.
                emit(Tok::Char, start, ++pos_);
            } else {
                return fail(start, "unrecognized character in action: " + describeChar(c));
            }
        }
    }

    bool lexRightDelim() {
        if (parenDepth_ > 0) return fail(pos_, "unclosed left paren");
        // Must be read before pos_ moves past the space and "-". The RightDelim token then covers
        // just "}}", with or without a marker.
        bool trim = rightTrimAt(pos_);
        if (trim) pos_ += 2;
        emit(Tok::RightDelim, pos_, pos_ + rightDelim.size());
        pos_ += rightDelim.size();
        trimNextText_ = trim;
        return true;
    }

    // A run of white space; the space that begins " -}}" is left for the delimiter.
    void lexSpace() {
        std::size_t start = pos_;
        while (isSpace(at(pos_)) && !rightTrimAt(pos_)) ++pos_;
        if (pos_ > start) emit(Tok::Space, start, pos_);
    }

    bool lexQuoted(char quote, const char* unterminated) {
        std::size_t start = pos_;
        for (std::size_t p = pos_ + 1;; ++p) {
            if (atEnd(p) || src_[p] == '\n') return fail(start, unterminated);
            // Steps over the character after a backslash, so \" does not end the string. Escapes
            // are only skipped, not decoded, and the token keeps its quotes and backslashes.
            if (src_[p] == '\\') {
                if (atEnd(p + 1) || src_[p + 1] == '\n') return fail(start, unterminated);
                ++p;
            } else if (src_[p] == quote) {
                pos_ = p + 1;
                return true;
            }
        }
    }

    // After a word, only white space, punctuation that can follow an operand,
    // or the closing delimiter may come.
    bool atTerminator(std::size_t p) const {
        if (atEnd(p)) return true;
        char c = src_[p];
        // "." is included so that "$x.Name" splits into a variable and a field. "=" is not, so
        // "$x=1" fails with a bad character while "$x = 1" and "$x:=1" pass.
        return isSpace(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(' ||
               startsWith(p, rightDelim);
    }

    // "$name", "$", ".Name" or a lone ".".
    bool lexWord(Tok type) {
        // Steps over the "$" or "." first. If a terminator follows, the sign stands alone: "."
        // gets its own type Dot, while "$" remains a Variable.
        std::size_t start = pos_++;
        if (atTerminator(pos_)) {
            emit(type == Tok::Field ? Tok::Dot : Tok::Variable, start, pos_);
            return true;
        }
        while (isAlnum(at(pos_))) ++pos_;
        if (!atTerminator(pos_)) return fail(pos_, "bad character " + describeChar(at(pos_)));
        emit(type, start, pos_);
        return true;
    }

    bool lexIdentifier() {
        std::size_t start = pos_;
        while (isAlnum(at(pos_))) ++pos_;
        if (!atTerminator(pos_)) return fail(pos_, "bad character " + describeChar(at(pos_)));
        std::string_view word = src_.substr(start, pos_ - start);
        Tok type = Tok::Identifier;
        // No early exit is needed, since the words in the table are distinct.
        for (const KeywordEntry& k : keywords)
            if (k.word == word) type = k.type;
        emit(type, start, pos_);
        return true;
    }

    // Consumes one character if it is in the set and tells whether it did, so optional parts of a
    // number can be chained.
    bool acceptOne(std::string_view set) {
        if (!atEnd(pos_) && set.find(src_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    void acceptRun(std::string_view set) {
        while (acceptOne(set)) {
        }
    }

    // The characters a number may be made of; whether they form a valid
    // number is the parser's question.
    bool lexNumber() {
        std::size_t start = pos_;
        acceptOne("+-");
        std::string_view digits = "0123456789_";
        bool decimal = true, hex = false;
        // A leading 0 is taken on its own to look for a base prefix. Without one, as in "017", the
        // digits stay decimal.
        if (acceptOne("0")) {
            if (acceptOne("xX")) {
                digits = "0123456789abcdefABCDEF_";
                decimal = false;
                hex = true;
            } else if (acceptOne("oO")) {
                digits = "01234567_";
                decimal = false;
            } else if (acceptOne("bB")) {
                digits = "01_";
                decimal = false;
            }
        }
        acceptRun(digits);
        if (acceptOne(".")) acceptRun(digits);
        // The exponent letter depends on the base, because "e" is itself a hex digit. "0x1Fp-2" is
        // read as 0, x, 1F, p, - and 2.
        if ((decimal && acceptOne("eE")) || (hex && acceptOne("pP"))) {
            acceptOne("+-");
            acceptRun("0123456789_");
        }
        if (isAlnum(at(pos_))) {
            // Takes in the offending character so the message shows it: "3x" is reported as "3x",
            // not "3".
            ++pos_;
            return fail(start, "bad number syntax: " + quote(src_.substr(start, pos_ - start)));
        }
        emit(Tok::Number, start, pos_);
        return true;
    }
};

}  // namespace

// Names a token for use in messages: keywords as <if>, errors by their own description, and the
// rest by quoted source text. Boolean and nil words are quoted too.
std::string describe(const Token& t) {
    switch (t.type) {
    case Tok::Eof: return "EOF";
    case Tok::Error: return t.error;
    case Tok::Block:
    case Tok::Break:
    case Tok::Continue:
    case Tok::Define:
    case Tok::Else:
    case Tok::End:
    case Tok::If:
    case Tok::Range:
    case Tok::Template:
    case Tok::With: {
        std::string keyword(1, '<');  // not "<" + ...: g++ 12 -O3 warns falsely on that
        keyword += t.text;
        keyword += '>';
        return keyword;
    }
    default: break;
    }
    // The limit is in bytes: a text of 10 is shown whole, one of 11 is shortened.
    if (t.text.size() > 10) return quotePrefix(t.text, 10) + "...";
    return quote(t.text);
}

std::vector<Token> lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace htmltmpl
