// Standard reason phrases of the HTTP status codes this server sends.
#pragma once

#include <string_view>

std::string_view reasonPhrase(int status);
