// Figures that drive the other programs as child processes: the local service, the console client
// and the desktop program. A program that is not built prints its figure as n/a with the reason.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Peak resident size of a headless component signed in with the 10,000-contact list, run as a child.
void componentMemoryFigure();
// The child's side of it: a component that signs in, keeps the contact list and waits.
int runComponentChild(const std::string& host, uint16_t port);

void signInLocalServiceFigure(int runs);
void consoleClientMemoryFigure();
void desktopFigures();

}  // namespace bench
