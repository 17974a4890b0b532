#pragma once

#include "options.h"

#include <string>

namespace node {

// Opens the sockets of every node, then sends DATA, takes in DATA and answers requests
// until a bound is reached or SIGTERM/SIGINT arrives. Returns the exit status.
int Run(const Config& config);

// The first IPv4 address of an interface that is up and not loopback, else 127.0.0.1.
std::string DefaultIp();

} // namespace node
