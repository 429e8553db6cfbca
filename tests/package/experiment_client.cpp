// A client of the installed experiment: the options as the command line
// would give them, validated, run, and each row written as the row CSV
// writes it. Its standard output is the program's CSV of the same options.
#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/experiment/sweep_runner.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  using namespace tetrastereo;
  useThreadPool();
  setFatalHandler(throwFatalError);
  // The arguments in pairs: an option's name and its text.
  GivenOptions given;
  for (int n = 1; n + 1 < argc; n += 2) given.push_back({argv[n], argv[n + 1]});
  Experiment experiment;
  if (const auto refusal = validate(given, {}, experiment)) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return 2;
  }
  writeRowHeader(std::cout);
  SweepListener listener;
  listener.row = [](const SweepRow& row, const StepAggregate&) { writeRow(std::cout, row); };
  try {
    runSweep(experiment, listener);
  } catch (const ExperimentFailure& failure) {
    std::fprintf(stderr, "%s\n", failureText(failure).c_str());
    return 1;
  }
  std::cout << std::flush;
  return 0;
}
