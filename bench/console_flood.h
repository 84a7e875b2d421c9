// The console client's flood: messages from its socket to its standard output, a pipe that the
// benchmark reads, beside the component's own flood measured in the same run on the same bytes.
#pragma once

namespace bench {

void consoleFloodFigure(int runs);

}  // namespace bench
