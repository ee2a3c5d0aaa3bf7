// HtmlTemplate: an HTML template whose printed values are escaped for the
// place in the document where they land.
//
// How to use it
//
//     Result<HtmlTemplate> t = HtmlTemplate::parse("message.html", fileBytes);
//     if (!t) fail(t.error().text);            // "template: message.html:3: ..."
//     std::string out;
//     Result<void> r = t->execute(Value::record(messageRecord), out);
//     if (!r) fail(r.error().text);            // escaping or execution error
//
// What happens
//
//   parse    runs the template language's parser (lex/parse/tree) over the
//            text; the result holds the named template and every
//            {{define}}/{{block}} in it.
//   execute  on the first call, runs the escaping pass (escape.hpp), which
//            follows the literal text as a browser would and appends to
//            every printing action the escapers (escapers.hpp) of its
//            context: HTML text, attribute names and values, URLs, srcset,
//            script values/strings/template literals/regular expressions,
//            style values/strings, comments. Literal text is rewritten where
//            needed ("<" that starts no tag, comments dropped, "<script"
//            inside script strings). Then, and on every call, the executor
//            walks the escaped tree with the data.
//
// Cost: parse and the escaping pass happen once per HtmlTemplate; execute
// only walks the tree and calls the escapers, which copy a value only when
// they change it. Keep one HtmlTemplate per template text and execute it as
// often as needed, from any number of threads.
//
// Errors are returned verbatim: parse errors "template: NAME:LINE: ...",
// escaping errors "contextual escaping:NAME:LINE:COL: ..." (NAME alone for
// errors in literal text and at the end), execution errors
// "template: NAME:LINE:COL: executing ...". An escaping error is remembered
// and returned by every execute. On any error nothing is appended to `out`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "htmltmpl/value.hpp"

namespace htmltmpl {

class HtmlTemplate {
public:
    static Result<HtmlTemplate> parse(std::string name, std::string_view text);

    // Appends the template's output for `data` to `out`.
    Result<void> execute(const Value& data, std::string& out) const;

    const std::string& name() const;

private:
    struct Parsed;
    explicit HtmlTemplate(std::shared_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}

    std::shared_ptr<Parsed> parsed_;
};

}  // namespace htmltmpl
