// Lexer: splits a template source into tokens.
//
// Outside actions the source is literal text. An action runs from "{{" to
// "}}"; "{{- " trims the white space that ends the preceding text and " -}}"
// the white space that starts the following text. "{{/* ... */}}" is a
// comment and yields no token. Inside an action the lexer yields operands,
// punctuation and keywords; white space is a token of its own because it
// separates the arguments of a command.
//
// The whole source is tokenised up front; a lexical fault ends the token list
// with an Error token carrying the description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "htmltmpl/tree.hpp"

namespace htmltmpl {

enum class Tok : std::uint8_t {
    Error,      // text is the description
    Eof,
    Text,       // literal text, trimmed as the markers ask
    LeftDelim,  // "{{"
    RightDelim, // "}}"
    Space,
    Identifier,
    Field,      // ".Name"
    Variable,   // "$" or "$name"
    Declare,    // ":="
    Assign,     // "="
    String,     // "..." as written
    RawString,  // `...` as written
    CharConst,  // '.' as written
    Number,
    Bool,
    Nil,
    Dot,
    Pipe,       // "|"
    LeftParen,
    RightParen,
    Char,       // any other printable ASCII punctuation, e.g. ","
    // keywords
    Block,
    Break,
    Continue,
    Define,
    Else,
    End,
    If,
    Range,
    Template,
    With,
};

struct Token {
    Tok type;
    Pos pos;     // byte offset of the token in the source
    int line;    // line of the token's start, from 1
    std::string_view text;  // the token's bytes (trimmed text for Text)
    std::string error;      // description, for Error tokens
};

// How a token reads in a parse error: "EOF", "<if>" for a keyword,
// "{{" for delimiters, otherwise the double-quoted text (cut after 10
// characters with "...").
std::string describe(const Token& t);

std::vector<Token> lex(std::string_view source);

}  // namespace htmltmpl
