// A component signed in to a BenchServer, and a gate that runs the Qt event loop until a benchmark's
// condition is reached (opened from any thread), so waiting costs no polling of our own.
#pragma once

#include <QEventLoop>
#include <atomic>
#include <memory>

#include "bench/bench_server.h"
#include "client/client.h"

namespace bench {

class Gate {
 public:
  // Safe from any thread, also before wait has started.
  void open();
  bool isOpen() const { return m_open.load(); }
  // Runs the event loop until opened or the time limit passes; true when opened.
  bool wait(int timeoutMs = 60000);

 private:
  QEventLoop m_loop;
  std::atomic<bool> m_open{false};
};

class Session {
 public:
  explicit Session(BenchServer::Script script = {});
  // Connect, hello, login; true once OnSuccesAuthorize has been raised.
  bool signIn();
  // Disconnect and wait for OnDisconnect.
  void signOut();

  BenchServer server;
  TKestrix kestrix;
  // The component's own SendGap; the session itself runs unpaced (SendGap 0), so the figures show
  // the component's work and not the gaps.
  int defaultSendGap = 0;
};

}  // namespace bench
