#pragma once

#include <cstring>

// Takes --smoke out of the command line before Google Benchmark reads the
// rest: whether it was there, the benchmarks then running once on tiny
// boards so that they keep building and running.
inline bool takeSmokeFlag(int& argc, char** argv) {
  bool smoke = false;
  int kept = 1;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--smoke") == 0)
      smoke = true;
    else
      argv[kept++] = argv[a];
  }
  argc = kept;
  return smoke;
}
