// The command line as a user meets it: the thread count the process may use,
// --check before a run, progress in a log, the help.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include "child_process.h"
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::directoryListing;
using testing::readFile;
using testing::runProgram;
using testing::sweep;

// The wrapper program comes first, then the sweep executable, then the sweep's own arguments, so
// the child starts as taskset or env and that program starts the sweep. The prefix is taken by
// value because it is extended in place and returned.
std::vector<std::string> withPrefix(std::vector<std::string> prefix,
                                    const std::vector<std::string>& arguments) {
  prefix.push_back(TETRASTEREO_SWEEP_EXECUTABLE);
  prefix.insert(prefix.end(), arguments.begin(), arguments.end());
  return prefix;
}

// Empty when the key is absent or its value does not start with a digit. An empty optional
// compares unequal to any int, so a missing record fails the caller's EXPECT_EQ instead of
// throwing.
std::optional<int> recordedThreads(const std::string& metadata) {
  std::smatch match;
  if (!std::regex_search(metadata, match, std::regex("\"threads\": ([0-9]+)"))) return {};
  return std::stoi(match[1]);
}

// The first CPUs of this process's own mask, as taskset lists them.
std::vector<std::string> cpusOfThisProcess(std::size_t count) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  std::vector<std::string> cpus;
  // A failed call gives an empty list, which the caller treats like too few CPUs and skips.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return cpus;
  // Ascending order, stopping once count CPUs are found; the list is shorter than count when the
  // mask holds fewer.
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < count; ++cpu)
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(std::to_string(cpu));
  return cpus;
}

// Each case narrows the child's mask with taskset, then reads the thread count back from the
// metadata written beside the CSV. The recorded count is the smaller of the request and the mask:
// 16 asked on two CPUs records 2, and 3 asked on one CPU records 1. A request of 0 behaves like no
// option at all.
TEST(Threads, TheCpusTheProcessMayRunOnAreUsedAndRecorded) {
  const auto cpus = cpusOfThisProcess(2);
  if (cpus.size() < 2) GTEST_SKIP() << "this test may run on one CPU only";
  const std::string two = cpus[0] + "," + cpus[1], one = cpus[0];
  struct Case {
    std::string cpus;  // taskset's list
    std::vector<std::string> threads;
    int recorded;
  };
  const Case cases[] = {
      {two, {}, 2},
      {two, {"--threads", "0"}, 2},
      {two, {"--threads", "1"}, 1},
      {two, {"--threads", "16"}, 2},
      {two, {"--threads", "4096"}, 2},
      {one, {"--threads", "3"}, 1},
  };
  // The cases overwrite the same rows.csv, so the file compared after the loop comes from the last
  // one, which ran on a single thread.
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--quiet", "--para", "1:2:1", "--output", "rows.csv"};
    arguments.insert(arguments.end(), c.threads.begin(), c.threads.end());
    const ChildResult r =
        runProgram(withPrefix({"/usr/bin/taskset", "-c", c.cpus}, arguments), ".");
    const std::string name = c.cpus + " " + (c.threads.empty() ? "" : c.threads[1]);
    // Fatal, because after a failed run rows.csv.json could still be the previous case's.
    ASSERT_EQ(r.status, 0) << name << ": " << r.errorOutput;
    EXPECT_EQ(r.errorOutput, "") << name;  // no warning of the threading library
    EXPECT_EQ(recordedThreads(readFile("rows.csv.json")), c.recorded) << name;
  }
  // Without a mask the default is every CPU this test may use, and more are capped there.
  const ChildResult all =
      sweep({"--quiet", "--para", "1:2:1", "--threads", "4096", "--output", "all.csv"});
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(all.errorOutput, "");
  // usableCpus() is evaluated in this process, whose mask the child inherits, so both see the same
  // limit.
  EXPECT_EQ(recordedThreads(readFile("all.csv.json")), usableCpus());
  // The rows are the same bits for every count.
  EXPECT_EQ(readFile("rows.csv"), readFile("all.csv"));
}

// 4096 is accepted above, so 4097 is the first count past the inclusive upper bound; -1 lies just
// below 0, the request for the default.
TEST(Threads, RefusesCountsOutOfRange) {
  for (const char* count : {"-1", "4097", "two", "1.5", ""})
    testing::expectRefused({{"--threads", count}, "--threads"});
}

// A tree of /proc/self files and cgroup folders below a folder of the test's.
struct CgroupTree {
  std::string mountinfo;
  // Lines of hierarchy:controllers:path; the v2 hierarchy is the one written 0:: with no
  // controllers.
  std::string cgroup;
  std::vector<std::pair<std::string, std::string>> files;  // path below the root, contents
  // The expected limit in whole CPUs, empty where nothing limits the process.
  std::optional<int> quota;
  const char* name;
};

// A quota divided by its period is rounded up to whole CPUs: 150000 / 100000 = 1.5 gives 2, and
// 50000 / 100000 gives 1. In the slurm tree the step has no limit, the job allows 3 and the group
// above it 8, so the answer is 3.
TEST(Threads, CgroupQuotaIsTheSmallestOnTheWayUp) {
  const std::string v2 = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  // The memory hierarchy is there to be passed over: the quota has to come from the mount and the
  // group line that carry the cpu controller, even where memory is listed first.
  const std::string v1 =
      "31 1 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
      "32 1 0:28 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  // In the case mounted from /outer, the mount shows that group as its root, so /outer/inner is
  // found at /sys/fs/cgroup/inner, without the outer part.
  const CgroupTree cases[] = {
      {v2, "0::/job\n", {{"sys/fs/cgroup/job/cpu.max", "150000 100000\n"}}, 2, "v2, 1.5 CPUs"},
      {v2, "0::/job\n", {{"sys/fs/cgroup/job/cpu.max", "max 100000\n"}}, {}, "v2, no quota"},
      {v2,
       "0::/slurm/job/step\n",
       {{"sys/fs/cgroup/slurm/cpu.max", "800000 100000\n"},
        {"sys/fs/cgroup/slurm/job/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/slurm/job/step/cpu.max", "max 100000\n"}},
       3,
       "v2, the job's quota above the step"},
      {v2, "0::/\n", {}, {}, "v2, the root without cpu.max"},
      {"30 1 0:26 /outer /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       "0::/outer/inner\n",
       {{"sys/fs/cgroup/inner/cpu.max", "50000 100000\n"}},
       1,
       "v2 mounted from a group of its own"},
      {v1,
       "4:memory:/job\n3:cpu,cpuacct:/job\n",
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       3,
       "v1, 2.5 CPUs"},
      {v1,
       "3:cpu,cpuacct:/job\n",
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       {},
       "v1, quota -1"},
      {v2 + v1,
       "0::/\n3:cpu,cpuacct:/job\n",
       {{"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       4,
       "hybrid, the quota in v1"},
      {"", "", {}, {}, "no cgroups at all"},
  };
  int n = 0;
  for (const CgroupTree& c : cases) {
    // A folder for each case keeps one tree's quota files out of the next one's search.
    const fs::path root = fs::absolute("tree-" + std::to_string(n++));
    fs::create_directories(root);
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the quota is read.
    std::ofstream(root / "mountinfo") << c.mountinfo;
    std::ofstream(root / "cgroup") << c.cgroup;
    for (const auto& [path, contents] : c.files) {
      // The paths have no leading slash; joining an absolute path would replace root and write
      // outside the tree.
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path) << contents;
    }
    // The last argument is put before the mount points named in mountinfo, so /sys/fs/cgroup is
    // looked up below the test's folder and not on the real machine.
    EXPECT_EQ(cgroupCpuQuota((root / "mountinfo").string(), (root / "cgroup").string(),
                             root.string()),
              c.quota)
        << c.name;
  }
}

// --check says what the run would say before its start, and creates nothing.
// The memory the machine has free changes from one run to the next.
std::string withoutMemoryFigures(const std::string& text) {
  static const std::regex figure(R"([0-9.]+ GB \(available memory\))");
  return std::regex_replace(text, figure, "N GB (available memory)");
}

TEST(Check, SaysWhatTheRunWouldAndCreatesNothing) {
  fs::create_directory("work");
  // A directory under a CSV's name: it makes --output taken.csv impossible to write, and is the
  // one entry the listings below may show.
  fs::create_directory("work/taken.csv");
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"--board", "4,4,4", "--output", "rows.csv", "--summary", "summary.csv", "--vtk", "v",
        "--sections", "s"},
       0},
      {{"--board", "0,0,0", "--output", "rows.csv"}, 2},
      {{"--board", "100000,100000,100000"}, 2},
      {{"--no-such-option"}, 2},
      {{"--output", "missing/rows.csv"}, 2},
      {{"--output", "rows.csv", "--summary", "rows.csv"}, 2},
      {{"--output", "taken.csv"}, 2},
      {{"--output", "rows.csv", "--output", "other.csv"}, 2},
      {{"--replicate-range", "3:2"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> checked = c.arguments;
    checked.push_back("--check");
    std::string name;
    for (const auto& argument : c.arguments) name += argument + " ";
    const ChildResult check = sweep(checked, "work");
    EXPECT_EQ(check.status, c.status) << name << check.errorOutput;
    EXPECT_EQ(check.output, "") << name;
    // Compared after each check, so this also catches anything a refused run of the previous case
    // left behind.
    EXPECT_EQ(directoryListing("work"), std::vector<std::string>{"taken.csv"}) << name;
    if (c.status != 0) {
      // The run refuses with the same line before creating anything.
      const ChildResult run = sweep(c.arguments, "work");
      EXPECT_EQ(run.status, c.status) << name;
      EXPECT_EQ(withoutMemoryFigures(run.errorOutput), withoutMemoryFigures(check.errorOutput))
          << name;
    } else {
      // An accepted check may still warn that a board this small has no bulk; apart from that
      // warning it must be silent.
      EXPECT_EQ(testing::withoutNoBulkWarning(check.errorOutput, "4,4,4"), "") << name;
    }
  }
  testing::expectRefused({{"--summarize", "rows.csv", "--check"}, "--check"});
}

// Counts newlines, so text after the last one is not a line.
int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Standard error of a test's child is a pipe, as a batch job's log is a file:
// plain lines, none while the interval is not up.
TEST(Progress, PlainLinesInALogEveryFivePercent) {
  struct Case {
    const char* interval;
    std::vector<std::string> arguments;
    int lines;
    const char* last;
  };
  // 5% of 24 steps is 1.2, rounded up to 2, hence 24 / 2 = 12 lines; of 100 steps it is 5, hence
  // 20. For 2 steps 0.1 rounds up to 1, a line for each.
  const Case cases[] = {
      // 24 steps: a line every 2 steps (5% rounded up).
      {"0", {}, 12, "tetrastereo-sweep: step 24 of 24, "},
      // 100 steps: every 5.
      {"0", {"--para", "1:50:1"}, 20, "tetrastereo-sweep: step 100 of 100, "},
      // 2 steps: each.
      {"0", {"--para", "1", "--replicates", "2", "--intensities", "0"}, 2,
       "tetrastereo-sweep: step 2 of 2, "},
      {"0", {"--quiet"}, 0, ""},
      // An interval longer than any test: no line at all.
      {"100000", {}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--output", "rows.csv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // env sets the variable for the child alone, leaving this process's environment unchanged.
    const std::string interval = std::string("TETRASTEREO_PROGRESS_SECONDS=") + c.interval;
    const ChildResult r = runProgram(withPrefix({"/usr/bin/env", interval}, arguments), ".");
    ASSERT_EQ(r.status, 0) << r.errorOutput;
    const std::string progress = testing::withoutNoBulkWarning(r.errorOutput, "3,2,2");
    EXPECT_EQ(lineCount(progress), c.lines) << c.interval << ": " << r.errorOutput;
    // A carriage return or an escape sequence would mean a line redrawn in place, as on a
    // terminal.
    EXPECT_EQ(r.errorOutput.find('\r'), std::string::npos);
    EXPECT_EQ(r.errorOutput.find('\033'), std::string::npos);
    if (c.lines > 0) {
      // The text ends in a newline, so the search starts one character before it and finds the end
      // of the line before the last. With a single line there is none, and the last line starts at
      // 0.
      const auto lastStart = r.errorOutput.rfind('\n', r.errorOutput.size() - 2);
      const std::string last =
          r.errorOutput.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
      // The whole line has to match; the seconds left vary between runs, so any whole number is
      // accepted.
      EXPECT_TRUE(std::regex_match(last, std::regex(std::string(c.last) + "[0-9]+ s left\n")))
          << last;
    }
  }
}

TEST(Help, EveryOptionHasATypeAndTheStatusesComeLast) {
  const ChildResult help = sweep({"--help"});
  ASSERT_EQ(help.status, 0);
  // TEXT is the placeholder of an option whose value has no more specific description.
  EXPECT_EQ(help.output.find(" TEXT"), std::string::npos) << help.output;
  for (const char* mention : {"--board NX,NY,NZ", "--grain D", "--para LIST|FROM:TO:STEP",
                              "unit of length", "F = [p 0 0; 0 1 0; 0 0 1/p]",
                              "F = [1 0 gamma; 0 1 0; 0 0 1]", "F = [p 0 16/p; 0 1 0; 0 0 p]",
                              "--check", "--threads N"})
    EXPECT_NE(help.output.find(mention), std::string::npos) << mention;
  // Status 0 has to stand directly below the heading. The position is where the search for status
  // 1 starts, so a missing heading ends the test here.
  const auto statuses = help.output.find("Exit status:\n  0 ");
  ASSERT_NE(statuses, std::string::npos);
  EXPECT_LT(help.output.find("\n  1  "), help.output.find("\n  2  "));
  EXPECT_GT(help.output.find("\n  1  ", statuses), statuses);
}

}  // namespace
}  // namespace tetrastereo
