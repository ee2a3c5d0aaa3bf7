// render_texts TEMPLATE_FILE: renders the template once per line of
// standard input, each line a message Text in hexadecimal, and writes one
// line per rendering: its bytes in hexadecimal, or "error " and the failure.
//
// The template is parsed and escaped once, as the server does for an
// unchanged file. Hexadecimal on both sides lets any bytes through (line
// ends, NUL, invalid UTF-8) without a framing of their own.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "htmltmpl/template.hpp"

using namespace htmltmpl;

namespace {

const std::string clientId = "0f8e6a2c-4b1d-4c3e-9a7f-123456789abc";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: render_texts TEMPLATE_FILE < hex-texts\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "render_texts: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Result<HtmlTemplate> tmpl = HtmlTemplate::parse("message.html", source);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::optional<std::string> text = fromHex(line);
        if (!text) {
            std::cerr << "render_texts: not hexadecimal: " << line << "\n";
            return 2;
        }
        if (!tmpl) {
            std::cout << "error " << tmpl.error().text << "\n";
            continue;
        }
        const RecordField fields[] = {{"ClientID", "clientID", clientId}, {"Text", "text", *text}};
        const Record message{"chat::Message", fields};
        std::string out;
        Result<void> r = tmpl->execute(Value::record(message), out);
        if (r) std::cout << toHex(out) << "\n";
        else std::cout << "error " << r.error().text << "\n";
    }
    return std::cout.flush() ? 0 : 1;
}
