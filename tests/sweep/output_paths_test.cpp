// Where the outputs go and how a run ends: targets of every kind, refused
// and failed runs, signals. Device, FIFO and /dev cases run in a private
// mount namespace (private_dev.h), never on the machine's own /dev.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "private_dev.h"
#include "sweep_test_support.h"

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::directoryListing;
using testing::expectInChild;
using testing::kQuick;
using testing::quickWith;
using testing::readFile;
using testing::sweep;
using testing::writeFile;

// What a name is, without following a link: "regular 600", "link",
// "char 1,7", "fifo", "socket", "directory" or "missing".
std::string kindOf(const std::string& name) {
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0) return "missing";
  if (S_ISREG(status.st_mode)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", status.st_mode & 07777);
    return std::string("regular ") + mode;
  }
  if (S_ISLNK(status.st_mode)) return "link";
  if (S_ISCHR(status.st_mode))
    return "char " + std::to_string(major(status.st_rdev)) + "," +
           std::to_string(minor(status.st_rdev));
  if (S_ISFIFO(status.st_mode)) return "fifo";
  if (S_ISSOCK(status.st_mode)) return "socket";
  if (S_ISDIR(status.st_mode)) return "directory";
  return "other";
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string withoutPartials(const std::vector<std::string>& names) {
  std::string partial;
  for (const auto& name : names)
    if (name.find(".partial-") != std::string::npos) partial += name + " ";
  return partial;
}

// Runs the sweep with standard output opened on `path` (or closed, for an
// empty path) instead of captured.
ChildResult sweepWithStandardOutput(std::vector<std::string> arguments, const std::string& path) {
  arguments.insert(arguments.begin(), TETRASTEREO_SWEEP_EXECUTABLE);
  return testing::runInChild([&] {
    if (path.empty()) {
      close(STDOUT_FILENO);
    } else {
      const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(testing::kBodyReturned);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(testing::kBodyReturned);
  });
}

// Issue: renaming over a target that is no regular file replaced a device
// by a file (a run "succeeded" into /dev/full), cut /dev/stdout off from
// standard output and turned a FIFO into a file.
TEST(OutputTargets, DevicesFifosAndSocketsAreWrittenThrough) {
  const std::string rows = sweep(kQuick).output;
  fs::create_directory("devices");
  ASSERT_EQ(sweep(quickWith({"--summary", "devices/summary.csv"})).status, 0);
  const std::string summary = readFile("devices/summary.csv");

  const ChildResult r = testing::runWithPrivateDev([&] {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/socket");
    expectInChild(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                  "cannot bind /dev/socket");
    expectInChild(mkfifo("/dev/fifo", 0644) == 0, "cannot make /dev/fifo");
    const auto before = directoryListing("/dev");

    struct DeviceCase {
      std::vector<std::string> arguments;
      int status;
      std::string error;   // what the one line on standard error says; empty: no line
      std::string output;  // standard output
      std::string node, kind;
    };
    const DeviceCase cases[] = {
        {{"--output", "/dev/null"}, 0, "", "", "/dev/null", "char 1,3"},
        {{"--metadata", "/dev/null"}, 0, "", rows, "/dev/null", "char 1,3"},
        {{"--output", "/dev/full"}, 1, "No space left on device", "", "/dev/full", "char 1,7"},
        {{"--summary", "/dev/full", "--output", "devices/rows.csv"}, 1, "No space left on device",
         "", "/dev/full", "char 1,7"},
        {{"--output", "/dev/stdout"}, 0, "", rows, "/dev/stdout", "link"},
        {{"--output", "/dev/fd/1"}, 0, "", rows, "/dev/fd", "link"},
        {{"--output", "/proc/self/fd/1"}, 0, "", rows, "/dev/stdout", "link"},
        {{"--summary", "/dev/stdout", "--output", "devices/rows.csv"}, 0, "", summary,
         "/dev/stdout", "link"},
        // A socket cannot be opened: refused before the start.
        {{"--output", "/dev/socket"}, 2, "not a socket, which cannot be opened", "", "/dev/socket",
         "socket"},
    };
    for (const DeviceCase& c : cases) {
      const ChildResult run = sweep(quickWith(c.arguments));
      const std::string name = c.arguments[0] + " " + c.arguments[1] + ": ";
      expectInChild(run.status == c.status, name + "status " + std::to_string(run.status));
      expectInChild(run.output == c.output, name + "standard output " + run.output);
      expectInChild(c.error.empty() ? run.errorOutput.empty()
                                    : lines(run.errorOutput) == 1 &&
                                          run.errorOutput.find(c.error) != std::string::npos,
                    name + "standard error " + run.errorOutput);
      expectInChild(kindOf(c.node) == c.kind, name + c.node + " is now " + kindOf(c.node));
      expectInChild(directoryListing("/dev") == before, name + "/dev changed");
    }

    // A FIFO with a reader at the other end receives the rows.
    const pid_t reader = fork();
    if (reader == 0) {
      const int in = open("/dev/fifo", O_RDONLY);
      std::string text;
      char buffer[4096];
      for (ssize_t count; (count = read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, count);
      writeFile("devices/from-fifo.csv", text);
      _exit(0);
    }
    const ChildResult toFifo = sweep(quickWith({"--output", "/dev/fifo"}));
    waitpid(reader, nullptr, 0);
    expectInChild(toFifo.status == 0, "fifo: status " + std::to_string(toFifo.status));
    expectInChild(readFile("devices/from-fifo.csv") == rows, "fifo: the reader did not get the rows");
    expectInChild(kindOf("/dev/fifo") == "fifo", "fifo: /dev/fifo is now " + kindOf("/dev/fifo"));
    expectInChild(directoryListing("/dev") == before, "fifo: /dev changed");
    close(sock);
  });
  if (r.status == testing::kNoPrivateDev) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned) << r.errorOutput;
}

// A link is followed and its final file replaced in its own directory; a
// replaced file keeps its permission bits; a hard link keeps the old text.
TEST(OutputTargets, LinksAndPermissionsAreKept) {
  fs::remove_all("links");
  fs::create_directories("links/real");
  fs::create_directory("links/here");
  fs::create_symlink("../real/rows.csv", "links/here/relative");
  fs::create_symlink("relative", "links/here/chained");
  fs::create_symlink("../real/new.csv", "links/here/dangling");
  writeFile("links/real/rows.csv", "old\n");
  chmod("links/real/rows.csv", 0600);
  writeFile("links/private.csv", "old\n");
  chmod("links/private.csv", 0640);
  writeFile("links/linked.csv", "old\n");
  fs::create_hard_link("links/linked.csv", "links/other-name.csv");
  const std::string rows = sweep(kQuick).output;

  struct LinkCase {
    std::string given, file, kind;  // the name given, the file written, what it is then
  };
  const LinkCase cases[] = {
      {"links/here/chained", "links/real/rows.csv", "regular 600"},
      {"links/here/dangling", "links/real/new.csv", "regular 644"},
      {"links/private.csv", "links/private.csv", "regular 640"},
      {"links/linked.csv", "links/linked.csv", "regular 644"},
  };
  const mode_t mask = umask(022);
  for (const LinkCase& c : cases) {
    const ChildResult r = sweep(quickWith({"--output", c.given}));
    EXPECT_EQ(r.status, 0) << c.given << ": " << r.errorOutput;
    EXPECT_EQ(readFile(c.file), rows) << c.given;
    EXPECT_EQ(kindOf(c.file), c.kind) << c.given;
    EXPECT_TRUE(fs::exists(c.given + ".json")) << c.given;
  }
  umask(mask);
  EXPECT_EQ(kindOf("links/here/chained"), "link");
  EXPECT_EQ(kindOf("links/here/relative"), "link");
  EXPECT_EQ(readFile("links/other-name.csv"), "old\n");
  EXPECT_EQ(directoryListing("links/real"), (std::vector<std::string>{"new.csv", "rows.csv"}));
}

// Every way a run can be refused or fail: one line on standard error,
// nothing on standard output, the right status, and no temporary file.
TEST(ExitPaths, OneLineTheRightStatusAndNoTemporaryFile) {
  fs::remove_all("exits");
  fs::create_directory("exits");
  fs::create_symlink("loop-b", "exits/loop-a");
  fs::create_symlink("loop-a", "exits/loop-b");
  fs::create_symlink("loop-dir", "exits/loop-dir");
  fs::create_directory("exits/taken.csv.json");
  writeFile("exits/rows.csv", "precious\n");
  fs::create_symlink("rows.csv", "exits/rows-link.csv");
  std::string deep;
  while (deep.size() < 4200) deep += "exits/../";
  struct ExitCase {
    std::vector<std::string> arguments;
    int status;
    const char* mentions;
  };
  const ExitCase cases[] = {
      {{"--output", "exits/" + std::string(300, 'x')}, 2, "File name too long"},
      {{"--output", deep + "rows.csv"}, 2, "File name too long"},
      {{"--output", "exits/loop-a"}, 2, "Too many levels of symbolic links"},
      {{"--summary", "exits/loop-a"}, 2, "Too many levels of symbolic links"},
      {{"--metadata", "exits/loop-b"}, 2, "Too many levels of symbolic links"},
      {{"--vtk", "exits/loop-a"}, 2, "Too many levels of symbolic links"},
      {{"--output", "exits/loop-dir/rows.csv"}, 2, "Too many levels of symbolic links"},
      {{"--output", "exits/taken.csv"}, 2, "taken.csv.json"},
      {{"--output", "exits/new\nline/rows.csv"}, 2, "new\\x0aline"},
      {{"--output", "exits/rows.csv", "--summary", "exits/rows-link.csv"}, 2, "--summary"},
      {{"--output", "exits/rows.csv", "--summary", "exits/rows.csv.json"}, 2, "--summary"},
      {{"--output", "exits/rows.csv", "--metadata", "exits/./rows.csv"}, 2, "--metadata"},
      {{"--vtk", "exits/pictures", "--summary", "exits/missing/summary.csv"}, 2, "missing"},
      {{"--seed", "99", "--board", "2,2,2", "--scaling", "1", "--output", "exits/rows.csv"},
       1, "found a broken grain"},
  };
  for (const ExitCase& c : cases) {
    // The last case's broken grain needs its own intensity and para.
    std::vector<std::string> arguments = quickWith(c.arguments);
    if (c.status == 1)
      arguments = {"--quiet", "--intensities", "0,1", "--para", "1,2", "--rng", "lcg15",
                   "--redraw-each-para"};
    if (c.status == 1) arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult r = sweep(arguments);
    const std::string name = c.arguments[0] + " " + c.arguments[1];
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.output, "") << name;
    EXPECT_EQ(lines(r.errorOutput), 1) << name << ": " << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.mentions), std::string::npos) << name << ": " << r.errorOutput;
    EXPECT_EQ(withoutPartials(directoryListing("exits")), "") << name;
  }
  EXPECT_EQ(readFile("exits/rows.csv"), "precious\n");
  EXPECT_FALSE(fs::exists("exits/pictures"));  // nothing is made before every check passed

  // Standard output closed: the rows cannot go anywhere, the summary merged
  // from parts neither; found before the start.
  ASSERT_EQ(sweep(quickWith({"--output", "exits/part.csv"})).status, 0);
  for (const auto& arguments :
       {kQuick, std::vector<std::string>{"--summarize", "exits/part.csv"}}) {
    const ChildResult r = sweepWithStandardOutput(arguments, "");
    EXPECT_EQ(r.status, 2) << arguments[0];
    EXPECT_EQ(r.errorOutput,
              "tetrastereo-sweep: standard output: expected an open descriptor (1 is closed)\n");
  }
  // Standard output is a file that --summary would replace.
  const ChildResult same = sweepWithStandardOutput(quickWith({"--summary", "exits/out.txt"}),
                                                   "exits/out.txt");
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.errorOutput.find("--summary exits/out.txt"), std::string::npos) << same.errorOutput;
}

// A file system that fills up, or runs out of inodes, in the middle of a
// run: status 1 (not the 2 of a bad option), one line, nothing partial, and
// an earlier file of the name as it was.
TEST(ExitPaths, FullFileSystemsEndTheRunWithStatusOne) {
  fs::create_directory("full");
  ASSERT_EQ(sweep(quickWith({"--output", "full/part.csv"})).status, 0);
  const ChildResult r = testing::runWithPrivateDev([&] {
    mkdir("/dev/small", 0755);
    mkdir("/dev/few", 0755);
    expectInChild(mount("small", "/dev/small", "tmpfs", 0, "size=32k") == 0, "no small tmpfs");
    // The root and the picture directory take two of the five inodes.
    expectInChild(mount("few", "/dev/few", "tmpfs", 0, "nr_inodes=5") == 0, "no tmpfs of few inodes");
    writeFile("/dev/small/rows.csv", "precious\n");
    const ChildResult big = sweep({"--quiet", "--board", "4,4,4", "--para", "1:60:1", "--output",
                                   "/dev/small/rows.csv"});
    expectInChild(big.status == 1, "full: status " + std::to_string(big.status));
    expectInChild(lines(big.errorOutput) == 1 &&
                      big.errorOutput.find("No space left on device") != std::string::npos,
                  "full: " + big.errorOutput);
    expectInChild(readFile("/dev/small/rows.csv") == "precious\n", "full: the old file changed");
    expectInChild(directoryListing("/dev/small") == std::vector<std::string>{"rows.csv"},
                  "full: files left in /dev/small");

    const ChildResult pictures =
        sweep({"--quiet", "--intensities", "0", "--para", "1,2,3", "--vtk", "/dev/few/pictures"});
    expectInChild(pictures.status == 1, "inodes: status " + std::to_string(pictures.status));
    expectInChild(lines(pictures.output) == 4, "inodes: the rows are not all out");
    expectInChild(lines(pictures.errorOutput) == 1 &&
                      pictures.errorOutput.find("No space left on device") != std::string::npos,
                  "inodes: " + pictures.errorOutput);
    expectInChild(withoutPartials(directoryListing("/dev/few/pictures")).empty(),
                  "inodes: temporary files left");

    const ChildResult merged = sweepWithStandardOutput({"--summarize", "full/part.csv"}, "/dev/full");
    expectInChild(merged.status == 1, "merge: status " + std::to_string(merged.status));
    expectInChild(merged.errorOutput ==
                      "tetrastereo-sweep: standard output: cannot write: No space left on device\n",
                  "merge: " + merged.errorOutput);
  });
  if (r.status == testing::kNoPrivateDev) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned) << r.errorOutput;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

ChildResult sweepWithLimit(std::vector<std::string> arguments, int resource, rlim_t bytes) {
  arguments.insert(arguments.begin(), TETRASTEREO_SWEEP_EXECUTABLE);
  return testing::runInChild([&] {
    const rlimit limit{bytes, bytes};
    setrlimit(resource, &limit);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(testing::kBodyReturned);
  });
}

ChildResult sweepWithAddressSpace(std::vector<std::string> arguments, rlim_t bytes) {
  return sweepWithLimit(std::move(arguments), RLIMIT_AS, bytes);
}

// Memory or threads that cannot be had: a board larger than the address
// space refused before the start (status 2), and otherwise "low memory,
// aborted" or a line of the sweep's own, status 1, no temporary file; never
// an uncaught exception.
TEST(ExitPaths, LowMemoryAndThreadsThatCannotStart) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs more address space than is set";
  fs::create_directory("memory");
  // 201^3 stored cells of 12 points of three doubles, 2.34 GB, a scaling
  // factor for each of 1.6e7 grains, 0.13 GB, and the meter's 20 MB.
  const ChildResult board = sweepWithAddressSpace(
      {"--quiet", "--rng", "philox", "--board", "400,400,400", "--output", "memory/rows.csv"},
      rlim_t{1} << 30);
  EXPECT_EQ(board.status, 2);
  EXPECT_EQ(board.errorOutput.rfind("tetrastereo-sweep: --board 400,400,400: expected a run that "
                                    "fits in memory; it needs 2.5 GB, more than this process may "
                                    "use: ",
                                    0),
            0u)
      << board.errorOutput;
  EXPECT_NE(board.errorOutput.find("(RLIMIT_AS, less what is mapped)\n"), std::string::npos)
      << board.errorOutput;
  EXPECT_FALSE(fs::exists("memory/rows.csv"));
}

// Issue: --check passed a board whose run then failed with "pthread_create
// has failed" under ulimit -d or -v: the check left out the threads' stacks
// and the allocator's arenas. Under each limit, in steps through the edge
// where the board fits and its threads may not, a run that the check refuses
// is refused alike, and one that it passes never fails for its threads (at
// the very edge the board's own allocations may still run short: "low
// memory", status 1).
TEST(ExitPaths, TheCheckCountsTheThreadsStacksAndArenas) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs more address space than is set";
  fs::create_directory("threads");
  struct LimitCase {
    const char* name;
    int resource;
    rlim_t fromMegabytes, toMegabytes;
  };
  // The run holds some 32 MB; with 15 CPUs its 14 workers' stacks add 70 MB
  // and their arenas' address space 900 MB.
  const LimitCase cases[] = {
      {"RLIMIT_DATA", RLIMIT_DATA, 20, 140},
      {"RLIMIT_AS", RLIMIT_AS, 20, 1100},
  };
  const std::vector<std::string> run = {"--quiet", "--board", "60,60,60", "--threads", "15",
                                        "--para", "1,2", "--output", "threads/rows.csv",
                                        "--summary", "threads/summary.csv"};
  std::vector<std::string> check = run;
  check.push_back("--check");
  for (const LimitCase& c : cases) {
    const rlim_t step = (c.toMegabytes - c.fromMegabytes) / 12;
    for (rlim_t megabytes = c.fromMegabytes; megabytes <= c.toMegabytes; megabytes += step) {
      const std::string where = std::string(c.name) + " " + std::to_string(megabytes) + " MB";
      const ChildResult checked = sweepWithLimit(check, c.resource, megabytes << 20);
      const ChildResult ran = sweepWithLimit(run, c.resource, megabytes << 20);
      if (checked.status == 0) {
        EXPECT_TRUE(ran.status == 0 ||
                    (ran.status == 1 &&
                     ran.errorOutput == "tetrastereo-sweep: low memory, aborted\n"))
            << where << ": " << ran.status << " " << ran.errorOutput;
      } else {
        EXPECT_EQ(checked.status, 2) << where;
        EXPECT_NE(checked.errorOutput.find("(" + std::string(c.name)), std::string::npos)
            << where << ": " << checked.errorOutput;
        EXPECT_EQ(ran.status, 2) << where;
        EXPECT_EQ(ran.errorOutput, checked.errorOutput) << where;
      }
      EXPECT_EQ(withoutPartials(directoryListing("threads")), "") << where;
    }
  }
}

// Starts the sweep with every signal at its default, or `ignored` ignored
// as nohup leaves it, waits until its temporary files exist and sends
// `signal`. Returns how it ended. The run cannot end by itself: its rows go
// to a pipe that nothing reads, which holds far fewer than its ten
// thousand steps of a regular board (no grain turns over), so it waits
// there once the pipe is full. Few enough steps that the summary's cells
// fit the memory of a small or busy machine, where a million (2.8 GB) were
// refused before the start.
int interruptedRun(int signal, int ignored, const std::string& directory) {
  int rows[2];
  if (pipe(rows) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    for (int s = 1; s < NSIG; ++s) std::signal(s, SIG_DFL);
    if (ignored != 0) std::signal(ignored, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(rows[1], STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    close(rows[0]);
    close(rows[1]);
    const std::string metadata = directory + "/rows.json", summary = directory + "/summary.csv";
    execl(TETRASTEREO_SWEEP_EXECUTABLE, TETRASTEREO_SWEEP_EXECUTABLE, "--quiet", "--board",
          "4,4,4", "--intensities", "0", "--scaling", "none", "--para", "1:9999:1",
          "--metadata", metadata.c_str(), "--summary", summary.c_str(),
          static_cast<char*>(nullptr));
    _exit(testing::kBodyReturned);
  }
  close(rows[1]);
  const auto started = std::chrono::steady_clock::now();
  while (withoutPartials(directoryListing(directory)).empty() &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  kill(child, signal);
  int result = 0;
  if (ignored == signal) {
    // Still running a while later; then ended for good.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool alive = waitpid(child, nullptr, WNOHANG) == 0;
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    result = alive && WIFSIGNALED(status) ? -WTERMSIG(status) : 0;
  } else {
    int status = 0;
    waitpid(child, &status, 0);
    result = WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
  }
  close(rows[0]);
  return result;
}

// Issue: only INT, TERM, HUP and PIPE removed the temporary files, and a
// hangup that the caller ignored ended the run all the same.
TEST(ExitPaths, EndingSignalsRemoveTheTemporaryFiles) {
  fs::remove_all("signals");
  fs::create_directory("signals");
  writeFile("signals/rows.csv", "precious\n");
  const int signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2,
                         SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGABRT, SIGSYS,
                         SIGIO,     SIGPWR,  SIGRTMIN + 1};
  for (const int signal : signals) {
    EXPECT_EQ(interruptedRun(signal, 0, "signals"), signal) << strsignal(signal);
    EXPECT_EQ(directoryListing("signals"), std::vector<std::string>{"rows.csv"}) << strsignal(signal);
  }
  EXPECT_EQ(interruptedRun(SIGHUP, SIGHUP, "signals"), -SIGTERM) << "an ignored hangup";
  EXPECT_EQ(directoryListing("signals"), std::vector<std::string>{"rows.csv"});
  EXPECT_EQ(readFile("signals/rows.csv"), "precious\n");
}

}  // namespace
}  // namespace tetrastereo
