// One-time start-up and shutdown of the socket layer for the whole program.
#pragma once

namespace platform {

// Counted: the first Startup prepares the layer (SIGPIPE never ends the process), the last
// Shutdown releases it.
void socketLayerStartup();
void socketLayerShutdown();

class SocketLayerScope {
 public:
  SocketLayerScope() { socketLayerStartup(); }
  ~SocketLayerScope() { socketLayerShutdown(); }
  SocketLayerScope(const SocketLayerScope&) = delete;
  SocketLayerScope& operator=(const SocketLayerScope&) = delete;
};

}  // namespace platform
