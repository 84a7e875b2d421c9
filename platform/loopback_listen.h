// TCP sockets on 127.0.0.1 for the test and benchmark servers and their clients (never another address).
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace platform {

// Listens on 127.0.0.1:port (0 picks a free port) and stores the port chosen.
// Throws std::runtime_error when the socket cannot be made, bound or put to listen.
UniqueFd listenOnLoopback(uint16_t& port, int backlog = 64);

// A blocking connection to 127.0.0.1:port for a test or benchmark client; an invalid descriptor when
// it cannot be made.
UniqueFd connectToLoopback(uint16_t port);

// Blocks until a connection arrives on listenFd and returns it, or returns -1 once wakeFd is
// readable (the server's stop request) or the listener is gone.
int acceptUnlessWoken(int listenFd, int wakeFd);

}  // namespace platform
