#include "bench/external_figures.h"

#include "bench/report.h"

namespace bench {

void SignInLocalServiceFigure(int) { PrintNA("signin.median", "the local service is not built yet"); }

void ConsoleClientMemoryFigure() { PrintNA("memory.console_client", "the console client is not built yet"); }

void DesktopFigures() {
  PrintNA("contacts.listbox", "the desktop program is not built yet");
  PrintNA("memory.desktop", "the desktop program is not built yet");
}

}  // namespace bench
