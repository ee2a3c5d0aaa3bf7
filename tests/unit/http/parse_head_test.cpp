// The request-head parser: heads that parse (and what comes out of them),
// and heads that are refused (and which fixed reply they get).
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "http/parse_head.hpp"

namespace {

using namespace std::string_literals;

struct Good {
    // Used as the test name suffix by the generator at the end of the table, so letters, digits
    // and underscores only, and no duplicates.
    std::string name;
    std::string head;
    // target is the text exactly as sent. rawPath is its path part with the escapes kept, path is
    // the same part decoded, and rawQuery leaves out the question mark.
    std::string method, target, rawPath, path, rawQuery, host;
    int major, minor;
    // Zero when no body is announced, -1 when the body is chunked and its length unknown in
    // advance.
    std::int64_t contentLength;
};

class ParseGood : public ::testing::TestWithParam<Good> {};

TEST_P(ParseGood, Fields) {
    const Good& c = GetParam();
    auto parsed = parseHead(c.head);
    // The message is built only when the assertion fails, and then the variant does hold a
    // Rejection. On success std::get<Rejection> would throw, so it must stay inside this
    // statement.
    ASSERT_TRUE(std::holds_alternative<ParsedHead>(parsed)) << "rejected: " << static_cast<int>(std::get<Rejection>(parsed));
    // Refers into parsed, which therefore has to stay a named variable for the rest of the test.
    const Request& r = std::get<ParsedHead>(parsed).request;
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.rawPath, c.rawPath);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.rawQuery, c.rawQuery);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.protoMajor, c.major);
    EXPECT_EQ(r.protoMinor, c.minor);
    EXPECT_EQ(r.contentLength, c.contentLength);
}

// In "/a%20b/%2F/%77s" the escapes decode to a space, a slash and 'w', giving "/a b///ws"; only
// rawPath still shows which slash was escaped. A plus sign is not a space in a path. The authority
// of an absolute target replaces the Host header, with user info removed and letter case kept.
// HTTP/1.0 and CONNECT requests may lack Host, and on HTTP/1.1 an empty Host is enough. Chunked
// overrides Content-Length, but HTTP/1.0 ignores Transfer-Encoding. Repeated lengths pass if they
// are equal after trimming.
INSTANTIATE_TEST_SUITE_P(Heads, ParseGood, ::testing::Values(
    Good{"origin", "GET /a/b?x=1&y HTTP/1.1\r\nHost: example.com\r\n\r\n",
         "GET", "/a/b?x=1&y", "/a/b", "/a/b", "x=1&y", "example.com", 1, 1, 0},
    Good{"decoded_path", "GET /a%20b/%2F/%77s HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET", "/a%20b/%2F/%77s", "/a%20b/%2F/%77s", "/a b///ws", "", "h", 1, 1, 0},
    Good{"plus_stays", "GET /a+b HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a+b", "/a+b", "/a+b", "", "h", 1, 1, 0},
    Good{"http10_no_host", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "/", "/", "", "", 1, 0, 0},
    Good{"bare_lf", "POST /p HTTP/1.1\nHost: h\nContent-Length: 12\n\n",
         "POST", "/p", "/p", "/p", "", "h", 1, 1, 12},
    Good{"absolute", "GET http://Example.com:8080/ws?q HTTP/1.1\r\nHost: other\r\n\r\n",
         "GET", "http://Example.com:8080/ws?q", "/ws", "/ws", "q", "Example.com:8080", 1, 1, 0},
    Good{"absolute_no_path", "GET https://h HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "https://h", "", "", "", "h", 1, 1, 0},
    Good{"absolute_userinfo", "GET http://u:p@h/x HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET", "http://u:p@h/x", "/x", "/x", "", "h", 1, 1, 0},
    Good{"absolute_ipv6", "GET http://[::1]:80/ HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET", "http://[::1]:80/", "/", "/", "", "[::1]:80", 1, 1, 0},
    Good{"opaque", "GET mailto:x HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "mailto:x", "", "", "", "h", 1, 1, 0},
    Good{"double_slash_is_path", "GET //x/ws HTTP/1.1\r\nHost: h\r\n\r\n",
         "GET", "//x/ws", "//x/ws", "//x/ws", "", "h", 1, 1, 0},
    Good{"asterisk", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS", "*", "*", "*", "", "h", 1, 1, 0},
    Good{"connect_authority", "CONNECT example.com:443 HTTP/1.1\r\n\r\n",
         "CONNECT", "example.com:443", "", "", "", "example.com:443", 1, 1, 0},
    Good{"connect_path", "CONNECT /ws HTTP/1.1\r\n\r\n", "CONNECT", "/ws", "/ws", "/ws", "", "", 1, 1, 0},
    Good{"empty_query", "GET /x? HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/x?", "/x", "/x", "", "h", 1, 1, 0},
    Good{"chunked_wins", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: CHUNKED\r\n\r\n",
         "POST", "/", "/", "/", "", "h", 1, 1, -1},
    Good{"te_ignored_on_10", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
         "POST", "/", "/", "/", "", "", 1, 0, 3},
    Good{"equal_lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\nContent-Length:  7 \r\n\r\n",
         "POST", "/", "/", "/", "", "h", 1, 1, 7},
    Good{"minor_9", "GET / HTTP/1.9\r\nHost: h\r\n\r\n", "GET", "/", "/", "/", "", "h", 1, 9, 0},
    Good{"empty_host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET", "/", "/", "/", "", "", 1, 1, 0},
    Good{"odd_method", "M-SEARCH / HTTP/1.1\r\nHost: h\r\n\r\n", "M-SEARCH", "/", "/", "/", "", "h", 1, 1, 0}),
    [](const auto& info) { return info.param.name; });

// A line that starts with a space or tab continues the value before it. Each piece is trimmed and
// the pieces are joined by a single space, whatever white space stood there. The lookup of "x-a"
// also shows that header names are found in any letter case.
TEST(ParseHead, HeaderValuesAreTrimmedAndFolded) {
    auto parsed = parseHead("GET / HTTP/1.1\r\nHost: h\r\nX-A: \t one two \t\r\nX-B: first\r\n\t second\r\n  third\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<ParsedHead>(parsed));
    const Headers& h = std::get<ParsedHead>(parsed).request.headers;
    EXPECT_EQ(h.value("x-a"), "one two");
    EXPECT_EQ(h.value("X-B"), "first second third");
}

// A head that must parse, and the four decisions about the connection and the body that the parser
// draws from its headers.
struct Flags {
    std::string name;
    std::string head;
    // expectContinue stands for a 100-continue that has to be honoured, expectOther for an
    // expectation that is not understood. Both are false when Expect is absent, empty, or a
    // 100-continue that does not apply.
    bool wantsClose, wants10KeepAlive, expectContinue, expectOther;
};

class ParseFlags : public ::testing::TestWithParam<Flags> {};

// Compares all four flags in every case, so a row also proves that the flags it is not about stay
// unset.
TEST_P(ParseFlags, ConnectionAndExpect) {
    const Flags& c = GetParam();
    auto parsed = parseHead(c.head);
    ASSERT_TRUE(std::holds_alternative<ParsedHead>(parsed));
    const ParsedHead& p = std::get<ParsedHead>(parsed);
    EXPECT_EQ(p.wantsClose, c.wantsClose);
    EXPECT_EQ(p.wants10KeepAlive, c.wants10KeepAlive);
    EXPECT_EQ(p.expectContinue, c.expectContinue);
    EXPECT_EQ(p.expectOther, c.expectOther);
}

// HTTP/1.1 stays open unless a close token appears, in any Connection line and at any place in its
// list. HTTP/1.0 closes unless keep-alive is given, and a close beside it wins and clears
// wants10KeepAlive too. 100-continue counts only on HTTP/1.1 with a body announced, by length or
// by chunked coding; without a body, or on HTTP/1.0, it is dropped and is not reported as another
// expectation.
INSTANTIATE_TEST_SUITE_P(Heads, ParseFlags, ::testing::Values(
    Flags{"http11_default", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", false, false, false, false},
    Flags{"http11_close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Upgrade, close\r\n\r\n", true, false, false, false},
    Flags{"http11_close_second_line", "GET / HTTP/1.1\r\nHost: h\r\nConnection: a\r\nConnection: close\r\n\r\n", true, false, false, false},
    Flags{"http10_default", "GET / HTTP/1.0\r\n\r\n", true, false, false, false},
    Flags{"http10_keep_alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, true, false, false},
    Flags{"http10_keep_alive_and_close", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", true, false, false, false},
    Flags{"http10_close_on_second_line", "GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", true, false, false, false},
    Flags{"continue_with_body", "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", false, false, true, false},
    Flags{"continue_any_case_chunked", "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-CONTINUE\r\nTransfer-Encoding: chunked\r\n\r\n", false, false, true, false},
    Flags{"continue_without_body", "GET / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n", false, false, false, false},
    Flags{"continue_on_http10", "POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", true, false, false, false},
    Flags{"other_expect", "GET / HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n", false, false, false, true},
    Flags{"empty_expect", "GET / HTTP/1.1\r\nHost: h\r\nExpect:\r\n\r\n", false, false, false, false}),
    [](const auto& info) { return info.param.name; });

struct Bad {
    std::string name;
    // A std::string, not a char pointer, because one of the heads holds a NUL byte.
    std::string head;
    // The reason matters as much as the refusal, since it selects the fixed reply the client gets.
    Rejection why;
};

class ParseBad : public ::testing::TestWithParam<Bad> {};

// The enum values are compared as integers so that a failure prints readable numbers.
TEST_P(ParseBad, Rejection) {
    const Bad& c = GetParam();
    auto parsed = parseHead(c.head);
    ASSERT_TRUE(std::holds_alternative<Rejection>(parsed));
    EXPECT_EQ(static_cast<int>(std::get<Rejection>(parsed)), static_cast<int>(c.why));
}

// The checks run in a fixed order, and with several faults the first one found decides: request
// line and line structure, a repeated Host, Transfer-Encoding, Content-Length, version, missing or
// malformed Host, then the headers in turn, name and value together. Two Host lines are refused
// even when equal, and the authority of an absolute target does not make up for a missing Host.
// The length 9223372036854775808 is one more than a signed 64-bit integer can hold. The NUL case
// needs the s suffix, or its head would end at that byte.
INSTANTIATE_TEST_SUITE_P(Heads, ParseBad, ::testing::Values(
    Bad{"empty_line_first", "\r\n", Rejection::BadRequest},
    Bad{"one_field", "GET\r\n\r\n", Rejection::BadRequest},
    Bad{"two_fields", "GET /\r\n\r\n", Rejection::BadRequest},
    Bad{"four_fields", "GET / HTTP/1.1 x\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"double_space", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"bad_method", "GE\"T / HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"version_lower", "GET / http/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"version_two_digits", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"version_short", "GET / HTTP/1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_relative", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_empty_scheme", "GET :a HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_bad_escape", "GET /%G0 HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_cut_escape", "GET /a% HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_control", "GET /a\tb HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_del", "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_bad_port", "GET http://h:x/ HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_bad_host", "GET http://h{}/ HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"target_open_bracket", "GET http://[::1/ HTTP/1.1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"connect_bad_authority", "CONNECT a b:1 HTTP/1.1\r\n\r\n", Rejection::BadRequest},
    Bad{"no_colon", "GET / HTTP/1.1\r\nHost: h\r\nJunk\r\n\r\n", Rejection::BadRequest},
    Bad{"fold_first", "GET / HTTP/1.1\r\n X: 1\r\nHost: h\r\n\r\n", Rejection::BadRequest},
    Bad{"two_hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", Rejection::BadRequest},
    Bad{"length_letters", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", Rejection::BadRequest},
    Bad{"length_negative", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n", Rejection::BadRequest},
    Bad{"length_empty", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: \r\n\r\n", Rejection::BadRequest},
    Bad{"length_overflow", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", Rejection::BadRequest},
    Bad{"length_list", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n\r\n", Rejection::BadRequest},
    Bad{"lengths_differ", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Rejection::BadRequest},
    Bad{"te_gzip", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", Rejection::UnsupportedTransferEncoding},
    Bad{"te_list", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", Rejection::UnsupportedTransferEncoding},
    Bad{"te_twice", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", Rejection::UnsupportedTransferEncoding},
    Bad{"te_identity", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n\r\n", Rejection::UnsupportedTransferEncoding},
    Bad{"te_on_http2", "GET / HTTP/2.0\r\nTransfer-Encoding: x\r\n\r\n", Rejection::UnsupportedTransferEncoding},
    Bad{"version_2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", Rejection::UnsupportedVersion},
    Bad{"version_0_9", "GET / HTTP/0.9\r\n\r\n", Rejection::UnsupportedVersion},
    Bad{"missing_host", "GET / HTTP/1.1\r\n\r\n", Rejection::MissingHost},
    Bad{"missing_host_absolute", "GET http://h/ HTTP/1.1\r\n\r\n", Rejection::MissingHost},
    Bad{"host_space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Rejection::MalformedHost},
    Bad{"host_slash", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", Rejection::MalformedHost},
    Bad{"host_high_byte", "GET / HTTP/1.1\r\nHost: \xc3\xa9\r\n\r\n", Rejection::MalformedHost},
    Bad{"name_space", "GET / HTTP/1.1\r\nHost: h\r\nX Y: 1\r\n\r\n", Rejection::InvalidHeaderName},
    Bad{"name_space_before_colon", "GET / HTTP/1.1\r\nHost: h\r\nX : 1\r\n\r\n", Rejection::InvalidHeaderName},
    Bad{"name_empty", "GET / HTTP/1.1\r\nHost: h\r\n: 1\r\n\r\n", Rejection::InvalidHeaderName},
    Bad{"name_separator", "GET / HTTP/1.1\r\nHost: h\r\nX@Y: 1\r\n\r\n", Rejection::InvalidHeaderName},
    Bad{"value_control", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01\r\n\r\n", Rejection::InvalidHeaderValue},
    Bad{"value_bare_cr", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", Rejection::InvalidHeaderValue},
    Bad{"value_nul", "GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n"s, Rejection::InvalidHeaderValue},
    // several faults: the earlier check decides
    Bad{"two_hosts_before_te", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nTransfer-Encoding: x\r\n\r\n", Rejection::BadRequest},
    Bad{"te_before_length", "GET / HTTP/1.1\r\nTransfer-Encoding: x\r\nContent-Length: y\r\n\r\n", Rejection::UnsupportedTransferEncoding},
    Bad{"length_before_version", "GET / HTTP/3.0\r\nContent-Length: y\r\n\r\n", Rejection::BadRequest},
    Bad{"version_before_host", "GET / HTTP/3.0\r\nX Y: \x01\r\n\r\n", Rejection::UnsupportedVersion},
    Bad{"host_before_names", "GET / HTTP/1.1\r\nX Y: 1\r\n\r\n", Rejection::MissingHost},
    Bad{"names_in_order", "GET / HTTP/1.1\r\nHost: h\r\nX: \x01\r\nY Z: 1\r\n\r\n", Rejection::InvalidHeaderValue}),
    [](const auto& info) { return info.param.name; });

// Takes the line without its line end. It judges only the form, so HTTP/2.0 passes here while
// parseHead refuses it with UnsupportedVersion. An empty line fails, as do two fields where three
// are needed.
TEST(RequestLine, CheckedAlone) {
    EXPECT_TRUE(requestLineOk("GET / HTTP/1.1"));
    EXPECT_TRUE(requestLineOk("GET / HTTP/2.0"));  // the version number is judged with the whole head
    EXPECT_FALSE(requestLineOk("GET /"));
    EXPECT_FALSE(requestLineOk(""));
    EXPECT_FALSE(requestLineOk("hello world"));
}

}  // namespace
