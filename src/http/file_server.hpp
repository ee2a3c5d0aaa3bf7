// The page file responder: answers a request with the contents of one file,
// looked up afresh on every call, with the conditional request headers and
// byte ranges honoured and the body streamed from the file. A small file
// that has not changed since it was last read is sent from the copy kept of
// it (http/kept_file.hpp): a fresh stat() on every call decides. A directory in its place is answered with its index.html or a
// listing of its entries.
#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

// `name` is split at its last slash into a directory and a file name and
// looked up relative to the working directory at the time of the call. When
// this returns, the reply has been written in full or as far as the
// connection allowed.
asio::awaitable<void> serveFile(ResponseWriter& w, const Request& r, std::string_view name);
