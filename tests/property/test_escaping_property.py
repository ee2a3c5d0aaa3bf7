"""The escaping property: whatever a participant writes, it stays a value.

Random message texts (markup, quotes, backslashes, NUL, invalid UTF-8, line
separators, character references, URL and style tricks, very long ones) are
rendered through templates that put `.Text` into each context of the
escaping table, and every rendering is read back by an independent HTML
parser (html5lib). For each context:

- the document has the same shape as with a harmless text: the value opens
  or closes no element, attribute or comment around it;
- the value reads back as itself where the context keeps it (text, RCDATA,
  attribute values, script strings and values, style strings), as a valid
  script value where it lands in script, and as the failsafe marker where a
  URL or a style value is refused;
- inside comments the value is gone.

Run by hand with more cases or another seed:
    PROPERTY_CASES=5000 PROPERTY_SEED=7 /usr/bin/python3 -m pytest -q tests/property
RENDER_TEXTS_BIN names the driver (default build/tests/property/render_texts).
"""

import codecs
import json
import os
import random
import re
import subprocess
import urllib.parse
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import html5lib
import pytest

ROOT = Path(__file__).resolve().parents[2]
DRIVER = Path(os.environ.get("RENDER_TEXTS_BIN", ROOT / "build/tests/property/render_texts"))
SEED = int(os.environ.get("PROPERTY_SEED", "20240612"))
CASES = int(os.environ.get("PROPERTY_CASES", "500"))
CLIENT_ID = "0f8e6a2c-4b1d-4c3e-9a7f-123456789abc"
HARMLESS = b"x"
FAILSAFE = "ZgotmplZ"


# Each byte that starts no well-formed UTF-8 sequence reads as one U+FFFD,
# as the server's own decoder has it.
codecs.register_error("onebyte", lambda e: ("\ufffd", e.start + 1))


def decoded(b: bytes) -> str:
    return b.decode("utf-8", "onebyte")


def html_normalized(s: str) -> str:
    """What an HTML parser makes of raw text: line ends become LF."""
    return s.replace("\r\n", "\n").replace("\r", "\n")


# --- random texts ------------------------------------------------------------

FRAGMENTS = [
    b"<", b">", b"</", b"<b>", b"</p>", b"<script>", b"</script>", b"</SCRIPT ", b"<style>", b"</style>",
    b"</textarea>", b"</title>", b"<!--", b"-->", b"--!>", b"<![CDATA[", b"]]>", b"<img src=x onerror=alert(1)>",
    b"'", b'"', b"`", b"\\", b"\\\\", b"\\u2028", b"\\x3c", b"\0", b"\t", b"\n", b"\r", b"\r\n", b"\f", b"\v",
    b" ", b"=", b"&", b"&amp;", b"&lt;", b"&#34;", b"&#x3c;", b"&#0;", b"&quot", b"&nbsp;",
    "\u2028".encode(), "\u2029".encode(), "\ufeff".encode(), "\ufdd0".encode(), "\uffff".encode(), "é".encode(),
    "😀".encode(), b"\xff", b"\xfe", b"\xc3", b"\xe2\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf",
    b"javascript:", b"JaVaScRiPt:alert(1)", b"java\nscript:", b" javascript:", b"data:text/html,", b"vbscript:",
    b"http://", b"HTTPS://a.b/", b"mailto:a@b", b"//evil.example", b"?", b"#", b"%", b"%zz", b"%41", b"%0a",
    b"/", b"//", b"/*", b"*/", b"${", b"}", b"{", b"(", b")", b"[", b"]", b"$", b"|", b"^", b"+", b"-", b"--",
    b";", b":", b",", b"@import", b"expression(", b"\\65xpression(", b"moz-binding", b"url(", b"\\0",
    b"\\22 ", b"\\a", b"\\\n", b"\\ffffff", b"\\d800", b"1x", b"2w", b"a.png", b"red", b"12px",
    b"title", b"onclick", b"href", b"Style", b"src", b"srclang", b"data-x", b"xlink:href", b"value",
    b"a", b"Z", b"0", b"9f", b"word",
]


def random_text(rng: random.Random) -> bytes:
    parts = []
    for _ in range(rng.randrange(0, 12)):
        roll = rng.random()
        if roll < 0.75:
            parts.append(rng.choice(FRAGMENTS))
        elif roll < 0.85:
            parts.append(bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6))))
        elif roll < 0.95:
            parts.append(chr(rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0xA0, 0xD800),
                                         rng.randrange(0xE000, 0x110000)])).encode())
        else:
            parts.append(bytes([rng.randrange(0x20)]))
    return b"".join(parts)


def random_texts(seed: int, count: int) -> list[bytes]:
    rng = random.Random(seed)
    texts = [b"", b"x", b"<script>alert(1)</script>", b"javascript:alert(1)"]
    # Very long texts: many fragments, tens of kilobytes.
    for size in (20_000, 70_000):
        long = bytearray()
        while len(long) < size:
            long += random_text(rng) or b"a"
        texts.append(bytes(long))
    while len(texts) < count:
        texts.append(random_text(rng))
    return texts


TEXTS = random_texts(SEED, CASES)


# --- rendering and parsing ---------------------------------------------------

def render_all(tmp_path: Path, source: str, texts: list[bytes]) -> list[bytes]:
    template = tmp_path / "message.html"
    template.write_text(source, encoding="utf-8")
    stdin = b"".join(t.hex().encode() + b"\n" for t in texts)
    done = subprocess.run([str(DRIVER), str(template)], input=stdin, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    lines = done.stdout.decode().splitlines()
    assert len(lines) == len(texts)
    for line in lines:
        assert not line.startswith("error "), f"{source!r}: {line}"
    return [bytes.fromhex(line) for line in lines]


def parse(rendering: bytes) -> ElementTree.Element:
    return html5lib.parse(decoded(rendering), treebuilder="etree", namespaceHTMLElements=False)


def shape(element: ElementTree.Element, attribute_names: bool = True):
    """Elements, attribute names and comments, without any text."""
    tag = "#comment" if element.tag is ElementTree.Comment else element.tag
    names = tuple(sorted(element.attrib)) if attribute_names else len(element.attrib)
    return tag, names, tuple(shape(child, attribute_names) for child in element)


def only(root: ElementTree.Element, tag: str) -> ElementTree.Element:
    found = list(root.iter(tag))
    assert len(found) == 1, f"{len(found)} <{tag}> elements"
    return found[0]


def between(s: str, prefix: str, suffix: str) -> str:
    assert s.startswith(prefix) and s.endswith(suffix), f"{s!r} is not {prefix!r}...{suffix!r}"
    return s[len(prefix):len(s) - len(suffix)]


# --- reading values back as their context's language does --------------------

JS_SIMPLE_ESCAPES = {"b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v", "0": "\0"}
LINE_TERMINATORS = "\n\r\u2028\u2029"


def js_literal_body(body: str, quote: str) -> str:
    """The text of a script string or template literal body, checking that it
    stays one literal: no bare closing quote, no raw line end."""
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        assert c not in LINE_TERMINATORS, f"raw line end in script literal {body!r}"
        assert c != quote, f"bare {quote} ends the script literal early: {body!r}"
        if quote == "`":
            assert not body.startswith("${", i), f"bare ${{ in template literal {body!r}"
        if c != "\\":
            out.append(c)
            i += 1
            continue
        assert i + 1 < len(body), f"script literal ends in a backslash: {body!r}"
        n = body[i + 1]
        if n == "u":
            out.append(chr(int(body[i + 2:i + 6], 16)))
            i += 6
        elif n == "x":
            out.append(chr(int(body[i + 2:i + 4], 16)))
            i += 4
        else:
            assert n not in LINE_TERMINATORS, f"line continuation in {body!r}"
            out.append(JS_SIMPLE_ESCAPES.get(n, n))
            i += 2
    # \uD83D\uDE00 pairs become one character.
    return "".join(out).encode("utf-16-le", "surrogatepass").decode("utf-16-le", "replace")


def css_unescaped(s: str, lone_backslash_ok: bool) -> str:
    """Style-sheet backslash escapes resolved: hex digits (one white space
    after them consumed, CR LF as one) or any other character. What six
    digits beyond U+10FFFF mean is left open by the rules; this reads them
    as the engine does."""
    out = []
    i = 0
    while i < len(s):
        if s[i] != "\\":
            out.append(s[i])
            i += 1
            continue
        if i + 1 == len(s):
            assert lone_backslash_ok, f"style string ends in a backslash: {s!r}"
            break
        hex_digits = re.match(r"[0-9a-fA-F]{1,6}", s[i + 1:])
        if not hex_digits:
            out.append(s[i + 1])
            i += 2
            continue
        digits = hex_digits.group()
        if int(digits, 16) > 0x10FFFF:
            digits = digits[:-1]  # six digits beyond Unicode: the sixth is a character of its own
        cp = int(digits, 16)
        out.append("\ufffd" if 0xD800 <= cp <= 0xDFFF else chr(cp))
        i += 1 + len(digits)
        if s.startswith("\r\n", i):
            i += 2
        elif i < len(s) and s[i] in " \t\n\r\f":
            i += 1
    return "".join(out)


def style_refused(value: str) -> bool:
    if any(c in value for c in "\0\"'()/;<>@[\\]`{}") or "--" in value:
        return True
    word = "".join(c for c in value if c.isascii() and (c.isalnum() or c in "-_")).lower()
    return "expression" in word or "mozbinding" in word


def url_refused(value: bytes) -> bool:
    scheme, colon, _ = value.partition(b":")
    return bool(colon) and b"/" not in scheme and scheme.lower() not in (b"http", b"https", b"mailto")


URL_KEPT = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!#$&*+,/:;=?@[]")


def url_normalized(value: bytes) -> str:
    out = []
    for i, b in enumerate(value):
        valid_escape = b == ord("%") and re.fullmatch(rb"[0-9a-fA-F]{2}", value[i + 1:i + 3])
        out.append(chr(b) if b in URL_KEPT or valid_escape else f"%{b:02x}")
    return "".join(out)


def browser_scheme(url: str) -> str:
    """The scheme a browser would see, after the URL parser's own trimming."""
    url = re.sub(r"[\t\n\r]", "", url.strip("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f"
                                            "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f "))
    m = re.match(r"([a-zA-Z][a-zA-Z0-9+.\-]*):", url)
    return m.group(1).lower() if m else ""


def assert_url_safe(url: str):
    assert browser_scheme(url) in ("", "http", "https", "mailto"), f"dangerous URL {url!r}"


# --- the contexts ------------------------------------------------------------

@dataclass
class Context:
    name: str
    template: str
    # check(root, text): raises AssertionError when the text escaped its
    # context; None where the value must be dropped, leaving the rendering
    # of the harmless text byte for byte.
    check: Callable[[ElementTree.Element, bytes], None] | None
    attribute_names_vary: bool = False


def text_of(tag, prefix=""):
    def check(root, text):
        el = only(root, tag)
        assert len(el) == 0
        assert (el.text or "") == prefix + html_normalized(decoded(text).replace("\0", "\ufffd"))
    return check


def attr_of(tag, name, unquoted=False):
    def check(root, text):
        value = decoded(text).replace("\0", "\ufffd")
        want = (value or FAILSAFE) if unquoted else html_normalized(value)
        assert only(root, tag).get(name) == want
    return check


def attr_name(root, text):
    el = only(root, "p")
    assert len(el.attrib) == 1 and list(el.attrib.values()) == ["v"]
    name = next(iter(el.attrib))
    if name == FAILSAFE.lower():
        return
    assert name == decoded(text).lower() and name.isascii() and name.isalnum()
    assert not name.startswith("on") and name not in ("href", "src", "style", "srcset", "action", "formaction",
                                                       "data", "xmlns", "background", "poster", "type", "value")


def url_start(tag, attribute, unquoted=False):
    def check(root, text):
        url = only(root, tag).get(attribute)
        if url_refused(text):
            assert url == "#" + FAILSAFE
        else:
            assert url == (url_normalized(text) or (FAILSAFE if unquoted else ""))
        assert_url_safe(url)
    return check


def url_query(root, text):
    url = only(root, "a").get("href")
    assert urllib.parse.unquote_to_bytes(between(url, "/s?q=", "")) == text
    assert re.fullmatch(r"[A-Za-z0-9\-._~%]*", url[5:]), url


def srcset(root, text):
    for candidate in only(root, "img").get("srcset").split(","):
        url = candidate.strip(" \t\n\r\f").split()
        if url:
            assert_url_safe(url[0])


def script_value(tag, prefix, suffix, attribute=None):
    def check(root, text):
        el = only(root, tag)
        code = el.get(attribute) if attribute else el.text
        value = between(code, prefix, suffix)
        assert value.startswith('"') and not any(c in value for c in "<>&\u2028\u2029"), value
        assert json.loads(value) == decoded(text)
    return check


def script_message(root, text):
    value = between(only(root, "script").text, "var m = ", ";")
    assert json.loads(value) == {"clientID": CLIENT_ID, "text": decoded(text)}


def script_literal(quote, prefix, suffix, tag="script", attribute=None):
    def check(root, text):
        el = only(root, tag)
        code = el.get(attribute) if attribute else el.text
        body = between(code, prefix + quote, quote + suffix)
        assert js_literal_body(body, quote) == decoded(text)
    return check


def regexp(root, text):
    body = between(only(root, "script").text, "var r = /", "/;")
    assert not any(c in body for c in LINE_TERMINATORS)
    if not text:
        assert body == "(?:)", "an empty text is not an empty group"
        return
    bare = re.sub(r"\\.", "", body, flags=re.DOTALL)
    assert not any(c in bare for c in "/.*+?()[]{}|^$\\"), f"a bare special character in /{body}/"
    assert re.fullmatch(body, decoded(text)), f"/{body}/ does not match the text alone"


def style_value(get, prefix, suffix):
    def check(root, text):
        value = between(get(root), prefix, suffix)
        resolved = css_unescaped(decoded(text), lone_backslash_ok=True)
        if style_refused(resolved):
            assert value == FAILSAFE
        else:
            assert value == html_normalized(resolved)
    return check


def style_string(get, prefix, suffix):
    def check(root, text):
        body = between(get(root), prefix, suffix)
        assert not any(c in body for c in "\"'<>\n\r\f"), body
        assert css_unescaped(body, lone_backslash_ok=False) == decoded(text)
    return check


def style_string_start(root, text):
    body = between(only(root, "style").text, 'p { content: "', '" }')
    assert not any(c in body for c in "\"'<>\n\r\f"), body
    want = "#" + FAILSAFE if url_refused(text) else decoded(text)
    assert css_unescaped(body, lone_backslash_ok=False) == want


def style_url(root, text):
    url = between(only(root, "style").text, 'p { background: url("', '") }')
    assert url == ("#" + FAILSAFE if url_refused(text) else url_normalized(text))
    assert_url_safe(url)


def element_text(tag):
    return lambda root: only(root, tag).text


def element_attr(tag, name):
    return lambda root: only(root, tag).get(name)


CONTEXTS = [
    Context("text", '<div><p>a</p><span>{{.Text}}</span><p>b</p></div>', text_of("span")),
    Context("textarea", "<textarea>x{{.Text}}</textarea><p>after</p>", text_of("textarea", "x")),
    Context("title", "<title>{{.Text}}</title><p>after</p>", text_of("title")),
    Context("attr_double_quoted", '<p title="{{.Text}}" class="c">x</p>', attr_of("p", "title")),
    Context("attr_single_quoted", "<p title='{{.Text}}' class=c>x</p>", attr_of("p", "title")),
    Context("attr_unquoted", "<p title={{.Text}} class=c>x</p>", attr_of("p", "title", unquoted=True)),
    Context("attr_name", '<p {{.Text}}="v">x</p>', attr_name, attribute_names_vary=True),
    Context("url_start", '<a href="{{.Text}}" class="c">x</a>', url_start("a", "href")),
    Context("url_start_unquoted", "<a href={{.Text}} class=c>x</a>", url_start("a", "href", unquoted=True)),
    Context("url_data_attr", '<div data-src="{{.Text}}">x</div>', url_start("div", "data-src")),
    Context("url_query", '<a href="/s?q={{.Text}}">x</a>', url_query),
    Context("srcset", '<img srcset="{{.Text}}" alt="a">', srcset),
    Context("script_value", "<script>var v = {{.Text}};</script><p>after</p>",
            script_value("script", "var v = ", ";")),
    Context("script_message", "<script>var m = {{.}};</script><p>after</p>", script_message),
    Context("event_handler", '<button onclick="f({{.Text}})" class="c">x</button>',
            script_value("button", "f(", ")", "onclick")),
    Context("event_handler_unquoted", "<button onclick={{.Text}} class=c>x</button>",
            script_value("button", "", "", "onclick")),
    Context("script_dq_string", '<script>var s = "{{.Text}}";</script><p>after</p>',
            script_literal('"', "var s = ", ";")),
    Context("script_sq_string", "<script>var s = '{{.Text}}';</script><p>after</p>",
            script_literal("'", "var s = ", ";")),
    Context("script_string_in_attr", "<a onclick=\"g('{{.Text}}')\" class=\"c\">x</a>",
            script_literal("'", "g(", ")", "a", "onclick")),
    Context("template_literal", "<script>var t = `{{.Text}}`;</script><p>after</p>",
            script_literal("`", "var t = ", ";")),
    Context("regexp", "<script>var r = /{{.Text}}/;</script><p>after</p>", regexp),
    Context("style_attr", '<p style="color: {{.Text}}" class="c">x</p>',
            style_value(element_attr("p", "style"), "color: ", "")),
    Context("style_element", "<style>p { color: {{.Text}} }</style><p>after</p>",
            style_value(element_text("style"), "p { color: ", " }")),
    Context("style_string", '<style>p { font-family: "a {{.Text}}" }</style><p>after</p>',
            style_string(element_text("style"), 'p { font-family: "a ', '" }')),
    Context("style_string_in_attr", "<p style=\"font-family: 'a {{.Text}}'\" class=\"c\">x</p>",
            style_string(element_attr("p", "style"), "font-family: 'a ", "'")),
    Context("style_string_start", '<style>p { content: "{{.Text}}" }</style><p>after</p>', style_string_start),
    Context("style_url", '<style>p { background: url("{{.Text}}") }</style><p>after</p>', style_url),
    Context("html_comment", "<p>a<!-- {{.Text}} -->b</p>", None),
    Context("script_comments", "<script>a = 1; /* {{.Text}} */ b = 2; // {{.Text}}\nc = 3;</script>", None),
    Context("style_comment", "<style>p { /* {{.Text}} */ color: red }</style>", None),
]


@pytest.fixture(scope="module", autouse=True)
def driver_built():
    if not DRIVER.exists():
        pytest.fail(f"{DRIVER} is missing: build the render_texts target first")


@pytest.mark.parametrize("context", CONTEXTS, ids=lambda c: c.name)
def test_text_stays_a_value(tmp_path, context):
    renderings = render_all(tmp_path, context.template, [HARMLESS] + TEXTS)
    reference, renderings = renderings[0], renderings[1:]
    reference_shape = shape(parse(reference), not context.attribute_names_vary)
    if context.check:
        context.check(parse(reference), HARMLESS)

    failures = []
    for text, rendering in zip(TEXTS, renderings):
        try:
            root = parse(rendering)
            assert shape(root, not context.attribute_names_vary) == reference_shape, "the document changed shape"
            if context.check:
                context.check(root, text)
            else:
                assert rendering == reference, "the value was not dropped"
        except AssertionError as e:
            failures.append(f"text {text[:200]!r}\n  rendered {rendering[:400]!r}\n  {e}")
    assert not failures, f"{len(failures)} of {len(TEXTS)} texts escaped:\n" + "\n".join(failures[:5])
