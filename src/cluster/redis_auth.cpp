/*
 * Reads a credentials file up to a size limit and splits its single line into user and password.
 */
#include "cluster/redis_auth.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// A password file is a few bytes; one much larger is not one.
constexpr std::streamsize sizeLimit = 4096;

}  // namespace

Result<RedisAuth> parseRedisAuth(std::string_view text) {
    // The order matters: "pw\r\n" loses the line feed, then the carriage return. Just one of each
    // goes, so a second line ending is refused below.
    if (text.ends_with("\n")) text.remove_suffix(1);
    if (text.ends_with("\r")) text.remove_suffix(1);
    const Error wrongShape{"want one line, PASSWORD or USER PASSWORD"};
    // A second line would be silently dropped, or taken into the password.
    if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) return wrongShape;
    auto space = text.find(' ');
    if (space == std::string_view::npos) return RedisAuth{.password = std::string(text)};
    // Either part would be empty. "bob a b" passes, with user "bob" and password "a b".
    if (space == 0 || space + 1 == text.size()) return wrongShape;
    return RedisAuth{.user = std::string(text.substr(0, space)), .password = std::string(text.substr(space + 1))};
}

Result<RedisAuth> readRedisAuthFile(const std::string& path, std::string_view option) {
    const std::string where = std::string(option) + " " + path + ": ";
    std::ifstream file(path, std::ios::binary);
    if (!file) return Error{where + std::strerror(errno)};
    std::string text(sizeLimit + 1, '\0');
    // Asks for one byte over the limit, so 4097 bytes read means too long. A shorter file sets the
    // fail bit at its end, hence the test of bad() alone.
    file.read(text.data(), sizeLimit + 1);
    if (file.bad()) return Error{where + "cannot read it"};
    if (file.gcount() > sizeLimit) return Error{where + "longer than " + std::to_string(sizeLimit) + " bytes"};
    text.resize(static_cast<std::size_t>(file.gcount()));
    auto auth = parseRedisAuth(text);
    if (!auth) return Error{where + auth.error().text};
    return auth;
}
