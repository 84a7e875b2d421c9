// kestrix-bench: prints the figures of the client, one line each as "name: value unit".
// Arguments pick groups of figures (default: all): flood contacts idle outgoing paced signin console
// service tls history external.
// Figures are printed, never judged: no run fails on time.
#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <functional>
#include <set>
#include <string>

#include "bench/component_figures.h"
#include "bench/console_flood.h"
#include "bench/external_figures.h"
#include "bench/history_figures.h"
#include "bench/paced_figures.h"
#include "bench/report.h"
#include "bench/service_figures.h"
#include "bench/tls_figures.h"
#include "client/kestrix.h"
#include "platform/socket_layer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  platform::SocketLayerScope sockets;
  // The scripted servers here speak the protocol without the TLS request; the TLS figures set it.
  TKestrix::InitialTls = TTlsSetting::Off;
  if (argc == 4 && std::string(argv[1]) == "component-child")
    return bench::runComponentChild(argv[2], static_cast<uint16_t>(std::stoi(argv[3])));
  std::set<std::string> wanted;
  for (int i = 1; i < argc; ++i) wanted.insert(argv[i]);
  const auto run = [&](const std::string& group, const std::function<void()>& figures) {
    if (!wanted.empty() && !wanted.count(group)) return;
    try {
      figures();
    } catch (const std::exception& e) {
      bench::printNotAvailable(group, e.what());
    }
  };
  run("flood", [] { bench::floodFigures(3); });
  run("contacts", [] { bench::contactListFigures(5); });
  run("idle", [] { bench::idleFigures(5); });
  run("outgoing", [] { bench::outgoingFigures(); });
  run("paced", [] {
    bench::pacedFigures(5);
    bench::pacedLaneFigures();
  });
  run("signin", [] {
    bench::signInLoopbackFigure(50);
    bench::signInLocalServiceFigure(50);
  });
  run("console", [] { bench::consoleFloodFigure(3); });
  run("service", [] { bench::serviceFigures(); });
  run("tls", [] { bench::tlsFigures(20); });
  run("history", [] { bench::historyFigures(); });
  run("external", [] {
    bench::componentMemoryFigure();
    bench::consoleClientMemoryFigure();
    bench::desktopFigures();
  });
  return 0;
}
