// Figures that drive the other programs as child processes: the local service, the console client
// and the desktop program. A program that is not built prints its figure as n/a with the reason.
#pragma once

namespace bench {

void SignInLocalServiceFigure(int runs);
void ConsoleClientMemoryFigure();
void DesktopFigures();

}  // namespace bench
