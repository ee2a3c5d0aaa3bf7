// Opening the listening socket for an address such as ":3000".
//
// An empty host means every local interface, IPv4 and IPv6 alike: one IPv6
// socket that also takes IPv4 connections, or an IPv4 socket on a host
// without IPv6. A failure reads like "listen tcp :3000: bind: address
// already in use": the operation, the network, the address as given, the
// step that failed and the system's description of why.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

struct Listener {
    int fd = -1;    // listening, close-on-exec
    int family = 0; // AF_INET6 or AF_INET
};

Result<Listener> openListener(std::string_view addr);

// The system's text for an errno value, as the failure texts of this server
// show it (starting in lower case: "address already in use").
std::string systemErrorText(int err);
