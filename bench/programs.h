// The programs the benchmarks start, where the build put them; "" for one that is not built.
#pragma once

#include <unistd.h>

#ifndef KESTRIX_LOCALSERVER_PATH
#define KESTRIX_LOCALSERVER_PATH ""
#endif
#ifndef KESTRIX_CLI_PATH
#define KESTRIX_CLI_PATH ""
#endif
#ifndef KESTRIX_APP_PATH
#define KESTRIX_APP_PATH ""
#endif
#ifndef KESTRIX_BENCH_DESKTOP_PATH
#define KESTRIX_BENCH_DESKTOP_PATH ""
#endif

namespace bench {

inline constexpr const char* kLocalServerProgram = KESTRIX_LOCALSERVER_PATH;
inline constexpr const char* kConsoleClientProgram = KESTRIX_CLI_PATH;
inline constexpr const char* kDesktopProgram = KESTRIX_APP_PATH;
inline constexpr const char* kDesktopBenchProgram = KESTRIX_BENCH_DESKTOP_PATH;

// True when the program was built and may be started.
inline bool isBuilt(const char* program) { return program[0] != '\0' && ::access(program, X_OK) == 0; }

}  // namespace bench
