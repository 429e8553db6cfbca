// tetrastereo-sweep: the experiment's step pipeline with a configuration
// from the command line, its results as CSV or as the fixed program's lines.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/run_output.h>
#include <tetrastereo/outputs/summary_merge.h>
#include <tetrastereo/sweep/command_line.h>
#include <tetrastereo/sweep/progress.h>

namespace tetrastereo {
namespace {

// This is 2^32, which a double holds exactly, so comparing it with a count of draws loses nothing
// on this side.
constexpr double kLcg15Period = 4294967296.0;

// A write of the results failed, and was reported: a reader has gone.
struct ResultsFailed {};

// TETRASTEREO_KERNEL, when set, chooses the kernels' path for the whole run;
// false, with the reason reported, when it cannot be followed.
bool followKernelPathVariable() {
  // An empty variable counts as unset, and both leave the kernels' path as it was.
  const char* name = std::getenv(kKernelPathVariable);
  if (name == nullptr || *name == '\0') return true;
  const KernelPathRequest request = kernelPathRequest(name);
  if (!request.path) {
    reportLine(request.refusal);
    return false;
  }
  useKernelPath(*request.path);
  return true;
}

std::string withoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Returns the process's exit status. The outputs are made first because they check their own
// options, so a bad one ends the run before any file is opened or any step is done.
int run(const Experiment& options, const RunDescription& description) {
  std::vector<std::unique_ptr<RunOutput>> outputs;
  try {
    outputs = makeRunOutputs(options, description);
  } catch (const BadOption& e) {
    reportLine(e.message);
    return kUsageError;
  }
  // Exactly 2^32 draws still fit in one period, hence the strict comparison. This warning appears
  // even in a quiet run.
  if (options.generator == RandomGenerator::kLcg15 && sweepDraws(options) > kLcg15Period)
    reportLine("warning: this run draws " + csvNumber(sweepDraws(options)) +
               " random numbers, more than the period 2^32 of the lcg15 generator, so its "
               "sequence repeats; --rng philox has no such limit");
  if (options.format == OutputFormat::kCsv && !options.quiet)
    if (const auto warning = noBulkWarning(options)) reportLine(*warning);
  // Leaves after the options were checked and the warnings given, but before any output is opened.
  if (options.checkOnly) return 0;
  for (const auto& output : outputs)
    if (!output->open()) {
      // Every output is abandoned, including the one that failed and those after it that were
      // never opened, so abandon() has to accept both.
      for (const auto& opened : outputs) opened->abandon();
      return kRunFailed;
    }

  const bool report = options.format == OutputFormat::kReport;
  // One past the last complete replicate. It starts at the first, so a run that stops early has an
  // empty range; starting at 5 and failing in replicate 7 leaves it at 7, which keeps 5 and 6.
  int completeEnd = options.firstReplicate;
  BuiltBoxes built;
  std::optional<ExperimentFailure> failure;
  std::optional<FatalCondition> boardFailure;
  {
    // One step is one replicate at one intensity and one para: 3 replicates, 4 intensities and 5
    // paras make 60.
    const long long steps =
        static_cast<long long>(options.endReplicate - options.firstReplicate) *
        static_cast<long long>(options.intensities.size() * options.paras.size());
    // Progress lives only in this block, so its destructor writes the closing line on a terminal
    // before a failure kept from the sweep is reported below.
    Progress progress(steps, !options.quiet);
    SweepListener listener;
    listener.beginIntensity = [&](int replicate, double intensity) {
      for (const auto& output : outputs) output->begin(replicate, intensity);
    };
    listener.row = [&](const SweepRow& row, const StepAggregate& aggregate) {
      built.add(row.replicate, aggregate);
      for (const auto& output : outputs) output->step(row, aggregate);
      progress.stepDone();
      // Checked after every step, so that a long sweep doesn't go on computing rows nobody can
      // receive. The exception is how this callback, which returns nothing, stops the sweep.
      for (const auto& output : outputs)
        if (output->failed()) throw ResultsFailed{};
    };
    listener.endReplicate = [&](int replicate) {
      for (const auto& output : outputs) output->endReplicate(replicate);
      // Moves on only after every output has taken the end of the replicate.
      completeEnd = replicate + 1;
    };
    try {
      runSweep(options, listener);
    } catch (const ExperimentFailure& e) {
      // Kept, not returned at once: the complete replicates are still committed below.
      failure = e;
    } catch (const FatalError& e) {
      boardFailure = e.condition();
    } catch (const ResultsFailed&) {
      for (const auto& output : outputs) output->abandon();
      return kRunFailed;
    }
  }

  // Nothing ran: the condition is all there is to say, where the fixed
  // program says it in the report format.
  if (boardFailure) {
    for (const auto& output : outputs) output->abandon();
    // The report format prints the message unchanged on standard output; otherwise it goes out as
    // a single line, without its own newline.
    if (report)
      std::cout << boardFailure->message << std::flush;
    else
      reportLine(withoutLineEnd(boardFailure->message));
    return boardFailure->status;
  }
  // In the report format nothing is said here; the failure reaches the outputs through RunEnd
  // instead.
  if (failure && !report)
    reportFailure("replicate " + std::to_string(failure->replicate) + ", intensity " +
                  csvNumber(failure->intensity) + ", para " + csvNumber(failure->para) + ": " +
                  failureText(*failure) +
                  (failure->remedy.empty() ? "" : " (" + failure->remedy + ")"));
  // Every output's files appear together, or none does.
  const RunEnd end{completeEnd, failure ? &*failure : nullptr, &built.boxes()};
  // RunEnd points at locals of this function, so the outputs may use it only during commit().
  // After the first commit that fails, the later outputs are not asked and nothing is published.
  OutputSet set;
  bool finished = true;
  for (const auto& output : outputs) finished = finished && output->commit(end, set);
  const bool committed = finished && set.publish();
  if (!committed)
    for (const auto& output : outputs) output->abandon();
  // A failure decides the status even when the files were published, so a caller can tell a
  // partial result from a whole one.
  if (failure) return report ? failure->condition.status : kRunFailed;
  return committed ? 0 : kRunFailed;
}

}  // namespace
}  // namespace tetrastereo

int main(int argc, char** argv) {
  using namespace tetrastereo;
  useThreadPool();
  installOutputCleanup();
  // Conditions of the experiment come as exceptions, so that a run that
  // meets one keeps its complete replicates.
  setFatalHandler(throwFatalError);
  try {
    // Taken before parsing, so it holds the words as given, the program's name included, and the
    // time the run began.
    const RunDescription description{{argv, argv + argc}, std::chrono::system_clock::now()};
    Experiment options;
    if (const int status = parseSweepOptions(argc, argv, options); status >= 0) return status;
    // Comes after parsing, so help and version work even when the variable is wrong, but before
    // both kinds of work.
    if (!followKernelPathVariable()) return kUsageError;
    return options.summarizeInputs.empty() ? run(options, description)
                                           : summarizeParts(options, description);
  } catch (...) {
    // An exception leaving main would call std::terminate, perhaps without unwinding the stack, so
    // whatever is left is caught here.
    endOnUnexpectedError();
  }
}
