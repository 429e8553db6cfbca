// The outputs of a run against each other and against the inputs, the
// checks made before the start, names of every valid length, and one line
// for every failure once the run has started. Device, FIFO and /dev cases
// run in a private mount namespace (private_dev.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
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
using testing::quickWith;
using testing::readFile;
using testing::sweep;
using testing::writeFile;

int lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Every name under `root`, with what each is: the state that a refused
// run must leave as it found it.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
    const fs::file_status status = entry->symlink_status();
    std::string what = std::to_string(static_cast<int>(status.type()));
    if (status.type() == fs::file_type::regular) what.append(":").append(readFile(entry->path()));
    if (status.type() == fs::file_type::symlink) {
      entry.disable_recursion_pending();
      what.append(":").append(fs::read_symlink(entry->path()).string());
    }
    found[entry->path().string()] = what;
  }
  return found;
}

void makeSocket(const std::string& name) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << name;
  close(sock);
}

// In a child (of runWithPrivateDev): a refusal with exactly `line`, status
// 2, and no file made in `directory`.
void expectRefusedInChild(const ChildResult& run, const std::string& name,
                          const std::string& line, const std::string& directory) {
  expectInChild(run.status == 2, name + ": status " + std::to_string(run.status));
  expectInChild(run.errorOutput == "tetrastereo-sweep: " + line + "\n",
                name + ": " + run.errorOutput);
  expectInChild(directoryListing(directory).empty(), name + ": files were made");
}

// Runs the sweep after `setup` has run in its process.
ChildResult sweepAfter(std::vector<std::string> arguments, const std::function<void()>& setup) {
  arguments.insert(arguments.begin(), TETRASTEREO_SWEEP_EXECUTABLE);
  return testing::runInChild([&] {
    setup();
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(testing::kBodyReturned);
  });
}

// A refused command line: status 2, one line naming `mentions`, nothing on
// standard output, and nothing under `root` changed.
void expectRefusedLeaving(const std::vector<std::string>& arguments, const char* mentions,
                          const fs::path& root) {
  const auto before = tree(root);
  const ChildResult r = sweep(arguments);
  std::string name;
  for (const auto& argument : arguments) name += argument + " ";
  EXPECT_EQ(r.status, 2) << name << ": " << r.errorOutput;
  EXPECT_EQ(r.output, "") << name;
  EXPECT_EQ(lines(r.errorOutput), 1) << name << ": " << r.errorOutput;
  EXPECT_NE(r.errorOutput.find(mentions), std::string::npos) << name << ": " << r.errorOutput;
  EXPECT_EQ(tree(root), before) << name;
}

// Issue: --sections p --output p/sections.csv and --vtk v --output
// v/step-0-0-1.vtk wrote one output over the other; --summarize p0.csv
// p1.csv --output p0.csv overwrote its input, and so did --metadata p1.csv
// and --output p1.csv.json.
TEST(OutputCollisions, AnOutputThatIsAnotherOutputOrAnInputIsRefused) {
  fs::remove_all("same");
  fs::create_directories("same/v");
  fs::create_directories("same/p");
  const std::vector<std::string> shape = {"--quiet", "--para", "1,2", "--replicates", "2"};
  for (const char* range : {"0:1", "1:2"}) {
    std::vector<std::string> part = shape;
    part.insert(part.end(), {"--replicate-range", range, "--output",
                             std::string("same/p") + range[0] + ".csv"});
    ASSERT_EQ(sweep(part).status, 0) << range;
  }
  fs::create_hard_link("same/p0.csv", "same/p0-hard.csv");
  fs::create_symlink("p1.csv", "same/p1-link.csv");
  fs::create_symlink("v", "same/v-link");
  const std::vector<std::string> merge = {"--summarize", "same/p0.csv", "same/p1.csv"};
  const auto merging = [&](std::vector<std::string> more) {
    more.insert(more.begin(), merge.begin(), merge.end());
    return more;
  };
  const struct {
    std::vector<std::string> arguments;
    const char* mentions;
  } cases[] = {
      {quickWith({"--sections", "same/p", "--output", "same/p/sections.csv"}),
       "--output same/p/sections.csv: expected a file other than one that --sections writes"},
      {quickWith({"--sections", "same/p", "--summary", "same/p/section-0-0-1-x.svg"}),
       "--summary same/p/section-0-0-1-x.svg: expected a file other than one that --sections"},
      {quickWith(
           {"--sections", "same/p", "--output", "r.csv", "--metadata", "same/p/sections.csv.json"}),
       "--metadata same/p/sections.csv.json: expected a file other than one that --sections"},
      {quickWith({"--vtk", "same/v", "--output", "same/v/step-0-0-1.vtk"}),
       "--output same/v/step-0-0-1.vtk: expected a file other than one that --vtk writes"},
      {quickWith({"--vtk", "same/v", "--summary", "same/v/grains-0-0.5-2.csv"}),
       "--summary same/v/grains-0-0.5-2.csv: expected a file other than one that --vtk writes"},
      {quickWith(
           {"--vtk", "same/v", "--output", "r.csv", "--metadata", "same/v/grains-0-0-2.csv.json"}),
       "--metadata same/v/grains-0-0-2.csv.json: expected a file other than one that --vtk"},
      {quickWith({"--vtk", "same/v", "--summary", "same/v/steps-0-0.5.vtk.series"}),
       "--summary same/v/steps-0-0.5.vtk.series: expected a file other than one that --vtk"},
      {quickWith({"--vtk", "same/v", "--output", "same/v-link/step-0-0.5-1.vtk"}),
       "--output same/v-link/step-0-0.5-1.vtk: expected a file other than one that --vtk"},
      {quickWith({"--vtk", "same/v-link", "--output", "same/v/step-0-0.5-1.vtk"}),
       "expected a file other than one that --vtk writes"},
      {merging({"--output", "same/p0.csv"}),
       "--output same/p0.csv: expected a file other than the input same/p0.csv"},
      {merging({"--metadata", "same/p1.csv"}),
       "--metadata same/p1.csv: expected a file other than the input same/p1.csv"},
      {merging({"--output", "same/p1.csv.json"}),
       "--output same/p1.csv.json: expected a file other than the input same/p1.csv.json"},
      {merging({"--output", "same/merged.csv", "--metadata", "same/p0.csv.json"}),
       "--metadata same/p0.csv.json: expected a file other than the input same/p0.csv.json"},
      {merging({"--output", "same/p0-hard.csv"}), "expected a file other than the input"},
      {merging({"--output", "same/p1-link.csv"}), "expected a file other than the input"},
      {{"--summarize", "same/p0.csv", "same/p1-link.csv", "--output", "same/p1.csv"},
       "expected a file other than the input same/p1-link.csv"},
      {quickWith({"--output", "same/r.csv", "--summary", "same/r.csv.json"}), "--summary"},
  };
  for (const auto& c : cases) expectRefusedLeaving(c.arguments, c.mentions, "same");

  // A file that no output of the run writes is another output's to take.
  const std::vector<std::string> allowed[] = {
      quickWith({"--vtk", "same/v", "--output", "same/v/step-0-0-7.vtk"}),
      quickWith({"--vtk", "same/v", "--output", "same/v/rows.csv"}),
      quickWith({"--vtk", "same/v", "--output", "same/v/steps-0-0.7.vtk.series"}),
      quickWith({"--vtk", "same/both", "--sections", "same/both"}),
      quickWith({"--sections", "same/p", "--output", "same/p/section-0-0-1-w.svg"}),
  };
  for (const auto& arguments : allowed) {
    const ChildResult r = sweep(arguments);
    EXPECT_EQ(r.status, 0) << arguments.back() << ": " << r.errorOutput;
  }
  EXPECT_TRUE(fs::exists("same/both/sections.csv.json"));
  EXPECT_TRUE(fs::exists("same/both/grains-0-0-1.csv.json"));
}

// Issue: an --output naming the picture of a section that gets none (a
// family's plane under --section-pictures fixed) was refused as one that
// --sections writes. A picture's name is the run's only where it is drawn.
TEST(OutputCollisions, APictureThatIsNotDrawnIsAnotherOutputsToTake) {
  fs::remove_all("pictures");
  fs::create_directory("pictures");
  const struct {
    const char* pictures;
    const char* output;
    bool refused;
  } cases[] = {
      {"fixed", "section-0-0-1-random-z-0.svg", false},
      {"fixed", "section-0-0-1-x.svg", true},
      {"fixed", "profiles.csv", true},
      {"all", "section-0-0-1-random-z-1.svg", true},
      {"none", "section-0-0-1-x.svg", false},
      {"none", "profiles.csv.json", true},
  };
  for (const auto& c : cases) {
    const std::string output = std::string("pictures/") + c.output;
    const ChildResult r =
        sweep({"--quiet", "--para", "1", "--intensities", "0", "--board", "8,8,8", "--scaling",
               "none", "--sections", "pictures", "--section-planes", "x,z:2",
               "--section-pictures", c.pictures, "--output", output, "--metadata",
               "pictures-rows.json"});
    EXPECT_EQ(r.status, c.refused ? 2 : 0) << c.pictures << " " << c.output << ": "
                                            << r.errorOutput;
    if (c.refused)
      EXPECT_NE(r.errorOutput.find("--output " + output +
                                   ": expected a file other than one that --sections writes"),
                std::string::npos)
          << r.errorOutput;
    else
      EXPECT_EQ(readFile(output).rfind("replicate,", 0), 0u) << c.output;
    fs::remove_all("pictures");
    fs::create_directory("pictures");
  }
}

// Issue: an --output name of 235 to 255 bytes failed after the run, its
// temporary name being too long. A name up to 250 bytes takes its metadata
// beside it (".json" makes 255); a longer one needs --metadata elsewhere.
TEST(OutputNames, EveryNameThatFitsIsWritten) {
  fs::remove_all("long");
  fs::create_directory("long");
  const auto name = [](std::size_t length) { return "long/" + std::string(length, 'r'); };
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* mentions;  // in the one line of a refusal
  } cases[] = {
      {{"--output", name(235)}, 0, ""},
      {{"--output", name(240)}, 0, ""},
      {{"--output", name(250)}, 0, ""},
      {{"--summary", name(250), "--output", name(249)}, 0, ""},
      {{"--output", name(255), "--metadata", "long/rows.json"}, 0, ""},
      {{"--output", name(251)},
       2,
       ".json: expected a file that can be written (File name too long)"},
      {{"--output", name(255)},
       2,
       ".json: expected a file that can be written (File name too long)"},
      {{"--output", name(256)}, 2, "expected a file that can be written (File name too long)"},
  };
  for (const auto& c : cases) {
    fs::remove_all("long");
    fs::create_directory("long");
    const ChildResult r = sweep(quickWith(c.arguments));
    const std::string label = c.arguments[0] + " of " + std::to_string(c.arguments[1].size() - 5);
    EXPECT_EQ(r.status, c.status) << label << ": " << r.errorOutput;
    if (c.status == 0) {
      EXPECT_EQ(r.errorOutput, "") << label;
      for (std::size_t n = 0; n + 1 < c.arguments.size(); n += 2) {
        if (c.arguments[n] == "--metadata") continue;
        const std::string& file = c.arguments[n + 1];
        EXPECT_TRUE(fs::exists(file)) << label;
        const std::size_t leaf = file.size() - std::string("long/").size();
        std::error_code error;
        EXPECT_EQ(fs::exists(file + ".json", error), leaf + std::string(".json").size() <= 255)
            << label;
      }
    } else {
      EXPECT_NE(r.errorOutput.find(c.mentions), std::string::npos)
          << label << ": " << r.errorOutput;
      EXPECT_TRUE(directoryListing("long").empty()) << label;
    }
    for (const std::string& entry : directoryListing("long"))
      EXPECT_EQ(entry.find(".partial-"), std::string::npos) << label << ": " << entry;
  }
}

// Issue: each of these ended the run with status 1 after it, where status 2
// before anything is created is expected.
TEST(OutputChecks, WhatCanBeFoundBeforeTheStartIs) {
  fs::remove_all("checks");
  fs::create_directories("checks/holds-a-directory/sections.csv");
  fs::create_directories("checks/holds-a-socket");
  fs::create_directories("checks/vtk-holds-a-directory/step-0-0-1.vtk");
  fs::create_directories("checks/vtk-holds-a-loop");
  fs::create_symlink("grains-0-0.5-2.csv", "checks/vtk-holds-a-loop/grains-0-0.5-2.csv");
  fs::create_symlink("nowhere/new", "checks/dangling");
  fs::create_symlink("new-here", "checks/dangling-here");
  fs::create_symlink("loop-b", "checks/loop-a");
  fs::create_symlink("loop-a", "checks/loop-b");
  makeSocket("checks/socket");
  makeSocket("checks/holds-a-socket/sections.csv.json");
  makeSocket("checks/rows-socket.csv");
  std::string deep = "checks";
  while (deep.size() < 3900) deep += "/../checks";
  const struct {
    std::vector<std::string> arguments;
    const char* mentions;
  } cases[] = {
      {{"--vtk", "checks/dangling"},
       "--vtk checks/dangling: expected a directory, or a name for "
       "a new one, not a symbolic link to nothing"},
      {{"--vtk", "checks/dangling-here"}, "not a symbolic link to nothing (checks/new-here)"},
      {{"--sections", "checks/loop-a"}, "Too many levels of symbolic links"},
      {{"--vtk", "checks/loop-b"}, "Too many levels of symbolic links"},
      {{"--sections", "checks/" + std::string(256, 's')}, "(File name too long)"},
      {{"--vtk", "checks/" + std::string(256, 'v')}, "(File name too long)"},
      {{"--sections", "checks/socket"},
       "--sections checks/socket: expected a directory, not a "
       "socket"},
      {{"--sections", "checks/holds-a-directory"},
       "--sections checks/holds-a-directory/sections.csv: expected a file name, not a directory"},
      {{"--sections", "checks/holds-a-socket"},
       "checks/holds-a-socket/sections.csv.json: expected a file, a device or a FIFO, not a "
       "socket"},
      {{"--vtk", "checks/vtk-holds-a-directory"},
       "--vtk checks/vtk-holds-a-directory/step-0-0-1.vtk: expected a file name, not a directory"},
      {{"--vtk", "checks/vtk-holds-a-loop"}, "Too many levels of symbolic links"},
      {{"--vtk", deep}, "expected a directory whose path leaves room for the names of its files"},
      {{"--output", "checks/rows-socket.csv"}, "not a socket, which cannot be opened"},
      {{"--summary", "checks/rows-socket.csv"}, "not a socket, which cannot be opened"},
  };
  for (const auto& c : cases) expectRefusedLeaving(quickWith(c.arguments), c.mentions, "checks");
}

// Every /dev path of these tests is given to the program inside runWithPrivateDev,
// in a child unshared into a mount namespace of its own on a tmpfs /dev, so no
// rename can reach the machine's devices.
// Descriptors named as outputs: a closed one, or one open for reading only.
TEST(OutputChecks, DescriptorsMustBeOpenForWriting) {
  const ChildResult r = testing::runWithPrivateDev([&] {
    mkdir("/dev/outputs", 0755);
    const struct {
      std::vector<std::string> arguments;
      std::string line;
    } cases[] = {
        {{"--output", "/dev/fd/7"},
         "--output /dev/fd/7: expected an open descriptor (7 is closed)"},
        {{"--output", "/dev/outputs/rows.csv", "--summary", "/dev/fd/7"},
         "--summary /dev/fd/7: expected an open descriptor (7 is closed)"},
        {{"--output", "/dev/outputs/rows.csv", "--metadata", "/proc/self/fd/7"},
         "--metadata /proc/self/fd/7: expected an open descriptor (7 is closed)"},
        {{"--output", "/dev/fd/6"},
         "--output /dev/fd/6: expected a descriptor open for writing "
         "(6 is open for reading only)"},
        {{"--output", "/dev/stdin"},
         "--output /dev/stdin: expected a descriptor open for "
         "writing (0 is open for reading only)"},
    };
    for (const auto& c : cases) {
      const ChildResult run = sweepAfter(quickWith(c.arguments), [] {
        close(7);
        const int reading = open("/dev/null", O_RDONLY);
        dup2(reading, 6);
        dup2(reading, STDIN_FILENO);
      });
      expectRefusedInChild(run, c.arguments.back(), c.line, "/dev/outputs");
    }
  });
  if (r.status == testing::kNoPrivateDev) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned) << r.errorOutput;
}

// Sets or clears a file's inode flags; false where the file system has none.
bool setInodeFlags(const std::string& name, int flags) {
  const int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  if (descriptor < 0) return false;
  int current = 0;
  bool done = ioctl(descriptor, FS_IOC_GETFLAGS, &current) == 0;
  current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
  done = done && ioctl(descriptor, FS_IOC_SETFLAGS, &current) == 0;
  close(descriptor);
  return done;
}

// Issue: with rows.csv.json immutable a run committed the new rows.csv beside
// the old metadata, with status 1. A file that cannot be replaced is found
// before the start; the old pair stays.
TEST(OutputChecks, FilesThatCannotBeReplacedAreFoundBeforeTheStart) {
  fs::remove_all("fixed");
  fs::create_directory("fixed");
  ASSERT_EQ(sweep(quickWith({"--output", "fixed/rows.csv", "--summary", "fixed/s.csv"})).status, 0);
  const struct {
    const char* file;
    int flags;
    const char* option;
    const char* mentions;
  } cases[] = {
      {"fixed/rows.csv.json", FS_IMMUTABLE_FL, "--output",
       "--output fixed/rows.csv.json: expected a file that can be replaced (it is immutable)"},
      {"fixed/rows.csv", FS_APPEND_FL, "--output",
       "--output fixed/rows.csv: expected a file that can be replaced (it is append-only)"},
      {"fixed/s.csv.json", FS_IMMUTABLE_FL, "--summary",
       "--summary fixed/s.csv.json: expected a file that can be replaced (it is immutable)"},
  };
  for (const auto& c : cases) {
    if (!setInodeFlags(c.file, c.flags)) {
      GTEST_SKIP() << "this file system keeps no immutable or append-only flag (chattr)";
    }
    const auto before = tree("fixed");
    const ChildResult r =
        sweep(quickWith({"--output", "fixed/rows.csv", "--summary", "fixed/s.csv"}));
    setInodeFlags(c.file, 0);
    EXPECT_EQ(r.status, 2) << c.file << ": " << r.errorOutput;
    EXPECT_EQ(lines(r.errorOutput), 1) << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.mentions), std::string::npos) << r.errorOutput;
    EXPECT_EQ(tree("fixed"), before) << c.file;
  }
}

// Issue: a root-owned metadata file in a sticky directory stood beside new
// rows. Another user's file there cannot be replaced: found before the start.
TEST(OutputChecks, AnotherUsersFileInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  const uid_t nobody = 65534;
  std::string pattern = (fs::temp_directory_path() / "tetrastereo-sticky-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path shared = pattern;
  chmod(shared.c_str(), 01777);
  writeFile(shared / "rows.csv.json", "{}\n");  // root's
  const ChildResult probe = sweepAfter({"--version"}, [&] {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(testing::kBodyReturned);
  });
  if (probe.status != 0) {
    fs::remove_all(shared);
    GTEST_SKIP() << "the program cannot run as uid " << nobody << " from this build directory";
  }
  const ChildResult r = sweepAfter(quickWith({"--output", (shared / "rows.csv").string()}), [&] {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(testing::kBodyReturned);
  });
  EXPECT_EQ(r.status, 2) << r.errorOutput;
  EXPECT_NE(r.errorOutput.find("rows.csv.json: expected a file that this user may replace (it "
                               "is another user's, in a sticky directory)"),
            std::string::npos)
      << r.errorOutput;
  EXPECT_EQ(directoryListing(shared), std::vector<std::string>{"rows.csv.json"});
  fs::remove_all(shared);
}

// Issue: standard output redirected onto a file that a directory output
// replaces (a step's VTK file, the .vtk.series, sections.csv) was not
// caught, nor another output that is one of them under another name, nor
// a new file named as the new directory; the rows were lost. Each is found
// by its inode before the start.
TEST(OutputCollisions, AnOutputThatADirectoryOutputReplacesUnderAnotherName) {
  fs::remove_all("under");
  fs::create_directories("under/v");
  fs::create_directories("under/p");
  for (const char* file : {"under/v/step-0-0-1.vtk", "under/v/steps-0-0.5.vtk.series",
                           "under/v/grains-0-0-2.csv", "under/p/sections.csv",
                           "under/p/sections.csv.json", "under/p/section-summary.csv"})
    writeFile(file, "precious\n");
  fs::create_hard_link("under/v/step-0-0-1.vtk", "under/hard.vtk");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* standardOutput;  // opened for appending, or none
    const char* mentions;
  } cases[] = {
      {"standard output a step's file", quickWith({"--vtk", "under/v"}), "under/v/step-0-0-1.vtk",
       "--output standard output: expected a file other than one that --vtk writes"},
      {"standard output the series", quickWith({"--vtk", "under/v"}),
       "under/v/steps-0-0.5.vtk.series", "expected a file other than one that --vtk writes"},
      {"standard output a grain table", quickWith({"--vtk", "under/v"}), "under/v/grains-0-0-2.csv",
       "expected a file other than one that --vtk writes"},
      {"standard output sections.csv", quickWith({"--sections", "under/p"}),
       "under/p/sections.csv", "expected a file other than one that --sections writes"},
      {"standard output the sections' metadata", quickWith({"--sections", "under/p"}),
       "under/p/sections.csv.json", "expected a file other than one that --sections writes"},
      {"a hard link as the summary",
       quickWith({"--vtk", "under/v", "--output", "under/r.csv", "--summary", "under/hard.vtk"}),
       nullptr, "--summary under/hard.vtk: expected a file other than one that --vtk writes"},
      {"a new file named as the new directory",
       quickWith({"--vtk", "under/new", "--output", "under/new"}), nullptr,
       "--output under/new: expected a file other than one that --vtk writes"},
  };
  for (const auto& c : cases) {
    const auto before = tree("under");
    const ChildResult r = sweepAfter(c.arguments, [&] {
      if (c.standardOutput == nullptr) return;
      const int file = open(c.standardOutput, O_WRONLY | O_APPEND);
      if (file < 0) _exit(testing::kBodyReturned);
      dup2(file, STDOUT_FILENO);
      close(file);
    });
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.errorOutput;
    EXPECT_EQ(lines(r.errorOutput), 1) << c.name << ": " << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.mentions), std::string::npos) << c.name << ": " << r.errorOutput;
    EXPECT_EQ(tree("under"), before) << c.name;
  }
}

// Issue: two names of one file yet to be made, through a bind mount (or a
// link to its directory), were two outputs: compared by path.
TEST(OutputCollisions, OneNewFileUnderTwoPathsIsOneOutput) {
  const ChildResult r = testing::runWithPrivateDev([&] {
    for (const char* directory : {"/dev/one", "/dev/bound"}) mkdir(directory, 0755);
    expectInChild(mount("/dev/one", "/dev/bound", nullptr, MS_BIND, nullptr) == 0,
                  "no bind mount");
    expectInChild(symlink("one", "/dev/linked") == 0, "no link");
    const struct {
      std::vector<std::string> arguments;
      std::string line;
    } cases[] = {
        {{"--output", "/dev/one/r.csv", "--summary", "/dev/bound/r.csv"},
         "--summary /dev/bound/r.csv: expected a file other than the results"},
        {{"--output", "/dev/one/r.csv", "--metadata", "/dev/bound/r.csv.json", "--summary",
          "/dev/one/r.csv.json"},
         "--summary /dev/one/r.csv.json: expected a file other than the metadata of the results"},
        {{"--output", "/dev/bound/s.csv", "--summary", "/dev/linked/s.csv"},
         "--summary /dev/linked/s.csv: expected a file other than the results"},
        {{"--output", "/dev/one/r.csv", "--summary", "/dev/bound/r.csv.json"},
         "--summary /dev/bound/r.csv.json: expected a file other than the metadata of the "
         "results"},
    };
    for (const auto& c : cases)
      expectRefusedInChild(sweep(quickWith(c.arguments)), c.arguments.back(), c.line, "/dev/one");
  });
  if (r.status == testing::kNoPrivateDev) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned) << r.errorOutput;
}

// Issue: a link that another user planted in a sticky directory that every
// user may write was followed, and root's run replaced the file it named.
// The walk follows a link there, the last name's or a directory's on the
// way, only where the kernel's protected_symlinks would: this user's or the
// directory owner's, whatever the kernel's own setting.
TEST(OutputChecks, AnotherUsersLinkInAStickyDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  const uid_t nobody = 65534;
  std::string pattern = (fs::temp_directory_path() / "tetrastereo-links-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path shared = pattern;
  chmod(shared.c_str(), 01777);
  const fs::path victim = fs::absolute("victim.csv");
  writeFile(victim, "precious\n");
  fs::create_directory(shared / "s");
  chmod((shared / "s").c_str(), 01777);
  fs::create_directory(shared / "v");
  const auto plant = [&](const fs::path& link, const fs::path& to, uid_t owner) {
    fs::create_symlink(to, link);
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
  };
  plant(shared / "out.csv", victim, nobody);
  plant(shared / "summary.csv", victim, nobody);
  plant(shared / "s" / "sections.csv", victim, nobody);
  plant(shared / "v-link", shared / "v", nobody);
  plant(shared / "chain.csv", "mine.csv", 0);
  plant(shared / "mine.csv", victim, nobody);
  plant(shared / "elsewhere", victim.parent_path(), nobody);
  const std::string in = shared.string() + "/";
  const struct {
    std::vector<std::string> arguments;
    std::string link;  // the link refused
  } cases[] = {
      {{"--output", in + "out.csv"}, in + "out.csv"},
      {{"--output", "r.csv", "--summary", in + "summary.csv"}, in + "summary.csv"},
      {{"--output", "r.csv", "--metadata", in + "out.csv"}, in + "out.csv"},
      {{"--output", "r.csv", "--sections", in + "s"}, in + "s/sections.csv"},
      {{"--output", "r.csv", "--vtk", in + "v-link"}, in + "v-link"},
      {{"--output", in + "chain.csv"}, in + "mine.csv"},
      {{"--output", in + "elsewhere/victim.csv"}, in + "elsewhere"},
      {{"--output", "r.csv", "--sections", in + "elsewhere/new"}, in + "elsewhere"},
      {{"--output", "r.csv", "--summary", in + "s/../elsewhere/victim.csv"}, in + "s/../elsewhere"},
  };
  for (const auto& c : cases) {
    const auto before = tree(shared);
    const ChildResult r = sweep(quickWith(c.arguments));
    EXPECT_EQ(r.status, 2) << c.link << ": " << r.errorOutput;
    EXPECT_EQ(lines(r.errorOutput), 1) << r.errorOutput;
    EXPECT_NE(r.errorOutput.find("expected a name that follows no other user's symbolic link in "
                                 "a sticky directory that every user may write (" +
                                 c.link + " is user 65534's"),
              std::string::npos)
        << r.errorOutput;
    EXPECT_EQ(tree(shared), before) << c.link;
    EXPECT_EQ(readFile(victim), "precious\n") << c.link;
  }
  // This user's own link there, and another user's in a directory that is
  // not sticky, are followed.
  fs::remove(shared / "mine.csv");
  plant(shared / "mine.csv", victim, 0);
  fs::create_directory(shared / "plain");
  plant(shared / "plain" / "theirs.csv", "../mine.csv", nobody);
  for (const std::string& name : {in + "mine.csv", in + "plain/theirs.csv"}) {
    writeFile(victim, "precious\n");
    const ChildResult r = sweep(quickWith({"--output", name, "--metadata", "r.json"}));
    EXPECT_EQ(r.status, 0) << name << ": " << r.errorOutput;
    EXPECT_EQ(readFile(victim).rfind("replicate,", 0), 0u) << name;
    EXPECT_TRUE(fs::is_symlink(shared / "mine.csv")) << name;
  }
  fs::remove_all(shared);
}

// Issue: an append-only directory was found only after the start (status 1,
// temporary and backup files left that could not be removed). A directory
// that gives up no name (append-only) or takes none (immutable) is refused
// before the start, for a file in it and as a directory output.
TEST(OutputChecks, DirectoriesWhereNoFileCanBeReplacedAreFoundBeforeTheStart) {
  fs::remove_all("locked");
  fs::create_directories("locked/full");
  fs::create_directories("locked/empty");
  ASSERT_EQ(sweep(quickWith({"--output", "locked/full/rows.csv"})).status, 0);
  const struct {
    const char* directory;
    int flags;
    std::vector<std::string> arguments;
    const char* mentions;
  } cases[] = {
      {"locked/full", FS_APPEND_FL, {"--output", "locked/full/rows.csv"},
       "--output locked/full/rows.csv: expected a file in a directory where files can be "
       "replaced (the directory is append-only)"},
      {"locked/empty", FS_APPEND_FL, {"--output", "r.csv", "--summary", "locked/empty/s.csv"},
       "--summary locked/empty/s.csv: expected a file in a directory where files can be "
       "replaced (the directory is append-only)"},
      {"locked/empty", FS_APPEND_FL, {"--output", "r.csv", "--vtk", "locked/empty"},
       "--vtk locked/empty: expected a directory where files can be replaced (it is "
       "append-only)"},
      {"locked/empty", FS_APPEND_FL, {"--output", "r.csv", "--sections", "locked/empty"},
       "--sections locked/empty: expected a directory where files can be replaced (it is "
       "append-only)"},
      {"locked/empty", FS_IMMUTABLE_FL, {"--output", "r.csv", "--sections", "locked/empty"},
       "--sections locked/empty: expected a directory"},
  };
  for (const auto& c : cases) {
    if (!setInodeFlags(c.directory, c.flags))
      GTEST_SKIP() << "this file system keeps no immutable or append-only flag (chattr)";
    const auto before = tree("locked");
    const ChildResult r = sweep(quickWith(c.arguments));
    setInodeFlags(c.directory, 0);
    EXPECT_EQ(r.status, 2) << c.directory << ": " << r.errorOutput;
    EXPECT_EQ(lines(r.errorOutput), 1) << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.mentions), std::string::npos) << r.errorOutput;
    EXPECT_EQ(tree("locked"), before) << c.mentions;
  }
}

// Issue: a FIFO as p1.csv.json hung the merge for ever; a directory there
// ended it with status 1 and a reader's exception. Parts and their metadata
// are opened without blocking and refused unless regular files.
TEST(SummarizeInputs, OnlyRegularFilesAreReadAndNoneBlocks) {
  ASSERT_EQ(sweep(quickWith({"--output", "part.csv"})).status, 0);
  const std::string part = readFile("part.csv"), metadata = readFile("part.csv.json");
  const ChildResult r = testing::runWithPrivateDev([&] {
    // A merge that blocks ends by this alarm, not by the test's time limit.
    alarm(60);
    mkdir("/dev/parts", 0755);
    const struct {
      const char* name;
      std::function<void(const std::string&)> make;  // makes NAME.json beside the part NAME
      const char* line;
    } sidecars[] = {
        {"fifo", [](const std::string& n) { mkfifo(n.c_str(), 0644); },
         "/dev/parts/fifo.csv.json: expected a regular file, not a FIFO"},
        {"directory", [](const std::string& n) { mkdir(n.c_str(), 0755); },
         "/dev/parts/directory.csv.json: expected a regular file, not a directory"},
        {"device", [](const std::string& n) { symlink("/dev/zero", n.c_str()); },
         "/dev/parts/device.csv.json: expected a regular file, not a character device"},
        {"socket", [](const std::string& n) { makeSocket(n); },
         "/dev/parts/socket.csv.json: expected a readable file (No such device or address)"},
    };
    for (const auto& c : sidecars) {
      const std::string name = std::string("/dev/parts/") + c.name + ".csv";
      writeFile(name, part);
      c.make(name + ".json");
      const ChildResult merged = sweep({"--summarize", name});
      expectInChild(merged.status == 2,
                    std::string(c.name) + ": status " + std::to_string(merged.status));
      expectInChild(
          merged.errorOutput == std::string("tetrastereo-sweep: --summarize ") + c.line + "\n",
          std::string(c.name) + ": " + merged.errorOutput);
    }
    const struct {
      const char* name;
      std::function<void(const std::string&)> make;
      const char* line;
    } parts[] = {
        {"/dev/parts/part-fifo.csv", [](const std::string& n) { mkfifo(n.c_str(), 0644); },
         "/dev/parts/part-fifo.csv: expected a regular file, not a FIFO"},
        {"/dev/zero", [](const std::string&) {},
         "/dev/zero: expected a regular file, not a "
         "character device"},
        {"/dev/parts", [](const std::string&) {},
         "/dev/parts: expected a regular file, not a "
         "directory"},
    };
    for (const auto& c : parts) {
      c.make(c.name);
      const ChildResult merged = sweep({"--summarize", c.name});
      expectInChild(merged.status == 2,
                    std::string(c.name) + ": status " + std::to_string(merged.status));
      expectInChild(
          merged.errorOutput == std::string("tetrastereo-sweep: --summarize ") + c.line + "\n",
          std::string(c.name) + ": " + merged.errorOutput);
    }
    // A regular part beside them still merges.
    writeFile("/dev/parts/good.csv", part);
    writeFile("/dev/parts/good.csv.json", metadata);
    expectInChild(sweep({"--summarize", "/dev/parts/good.csv"}).status == 0, "good: not merged");
  });
  if (r.status == testing::kNoPrivateDev) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned) << r.errorOutput;
}

// A metadata file that names a member twice is refused: a reader could take
// either value.
TEST(SummarizeInputs, MetadataThatNamesAMemberTwiceIsRefused) {
  ASSERT_EQ(sweep(quickWith({"--output", "twice.csv"})).status, 0);
  const std::string metadata = readFile("twice.csv.json");
  const std::size_t seed = metadata.find("\"seed\": 1,");
  ASSERT_NE(seed, std::string::npos);
  writeFile("twice.csv.json", metadata.substr(0, seed) + "\"seed\": 2, " + metadata.substr(seed));
  testing::expectRefused({{"--summarize", "twice.csv"},
                          "--summarize twice.csv.json: expected JSON: a member name given twice"});
}

// Issue: a part named with 251 to 255 bytes was refused (no sidecar name
// fits beside it); a part's line of gigabytes was read whole and ended the
// merge as "low memory" (status 1) where a bad part is status 2; a sidecar
// whose columns swap two names was taken, which read_results refuses.
TEST(SummarizeInputs, PartsAtTheEdgesOfWhatCanBeRead) {
  fs::remove_all("edges");
  fs::create_directory("edges");
  const std::string longName = "edges/" + std::string(255, 'p');
  ASSERT_EQ(sweep(quickWith({"--output", longName, "--metadata", "edges/long.json"})).status, 0);
  ASSERT_EQ(sweep(quickWith({"--output", "edges/swapped.csv"})).status, 0);
  const std::string swapped = readFile("edges/swapped.csv.json");
  const std::size_t surface = swapped.find("\"surface_theory\""),
                    edge = swapped.find("\"edge_theory\"");
  ASSERT_NE(surface, std::string::npos);
  ASSERT_NE(edge, std::string::npos);
  std::string text = swapped;
  text.replace(surface, 16, "\"edge_theory\"   ");
  text.replace(edge, 13, "\"surface_theory\"");
  writeFile("edges/swapped.csv.json", text);
  // A header, then 4 GB without a line end (a sparse file).
  ASSERT_EQ(sweep(quickWith({"--output", "edges/huge.csv"})).status, 0);
  const std::string rows = readFile("edges/huge.csv");
  const std::string header = rows.substr(0, rows.find('\n') + 1);
  fs::remove("edges/huge.csv.json");
  writeFile("edges/huge.csv", header);
  fs::resize_file("edges/huge.csv", std::uintmax_t{4} << 30);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string line;  // the line standard error begins with
  } cases[] = {
      {"a part of 255 bytes", {"--summarize", longName, "--output", "edges/merged.csv"}, 0,
       "tetrastereo-sweep: warning: --summarize " + longName +
           ": no metadata (its name leaves no room for .json), so only its steps are compared "
           "with the other parts'\n"},
      {"columns swapped", {"--summarize", "edges/swapped.csv"}, 2,
       "tetrastereo-sweep: --summarize edges/swapped.csv: its header is not the columns that "
       "edges/swapped.csv.json records\n"},
      {"a line of 4 GB", {"--summarize", "edges/huge.csv"}, 2,
       "tetrastereo-sweep: --summarize edges/huge.csv:2: expected a row of tetrastereo-sweep, "
       "at most "},
  };
  for (const auto& c : cases) {
    const ChildResult r = sweep(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.errorOutput;
    EXPECT_EQ(r.errorOutput.substr(0, c.line.size()), c.line) << c.name;
    EXPECT_EQ(lines(r.errorOutput), 1) << c.name << ": " << r.errorOutput;
  }
  fs::remove_all("edges");
}

// Issue: a bad TETRASTEREO_PROGRESS_SECONDS was ignored without a word. It
// is said in one warning (not under --quiet), and the run goes on with the
// default interval.
TEST(ProgressInterval, ABadIntervalIsSaidInOneLine) {
  const struct {
    const char* value;
    bool quiet;
    const char* line;
  } cases[] = {
      {"abc", false,
       "tetrastereo-sweep: warning: TETRASTEREO_PROGRESS_SECONDS=abc: expected a number of "
       "seconds from 0, so a log's lines come at most every 10 s\n"},
      {"-1", false, "TETRASTEREO_PROGRESS_SECONDS=-1: expected a number of seconds from 0"},
      {"nan", false, "TETRASTEREO_PROGRESS_SECONDS=nan: expected a number of seconds from 0"},
      {"1e999", false, "TETRASTEREO_PROGRESS_SECONDS=1e999: expected a number of seconds"},
      {"5 s", false, "TETRASTEREO_PROGRESS_SECONDS=5 s: expected a number of seconds"},
      {"abc", true, ""},
      {"1e300", false, ""},
  };
  for (const auto& c : cases) {
    // A board with a bulk, so that its warning is the only line.
    std::vector<std::string> arguments = {"--board", "5,5,5", "--para", "1", "--output",
                                          "interval.csv"};
    if (c.quiet) arguments.push_back("--quiet");
    const ChildResult r =
        sweepAfter(arguments, [&] { setenv("TETRASTEREO_PROGRESS_SECONDS", c.value, 1); });
    EXPECT_EQ(r.status, 0) << c.value << ": " << r.errorOutput;
    EXPECT_EQ(lines(r.errorOutput), c.line[0] == '\0' ? 0 : 1) << c.value << ": "
                                                                << r.errorOutput;
    EXPECT_NE(r.errorOutput.find(c.line), std::string::npos) << c.value << ": " << r.errorOutput;
  }
}

// Issue: a full disk with --output and --summary gave two lines; ulimit -f
// killed the run by SIGXFSZ without a word; an --output FIFO whose reader
// left killed it by SIGPIPE. Each is one line and status 1, with no
// temporary file and the old files as they were.
TEST(OneLine, EachFailureOfAStartedRunIsOneLine) {
  // Rows of more bytes than a pipe holds (400 rows of about 500 bytes), so
  // that a reader which leaves is found however fast the steps go.
  const std::vector<std::string> longRun = {"--quiet", "--board", "4,4,4", "--para", "1:200:1"};
  const auto withRun = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = longRun;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  // Beyond RLIMIT_FSIZE: the kernel's SIGXFSZ, then EFBIG.
  fs::create_directory("limited");
  writeFile("limited/rows.csv", "precious\n");
  const ChildResult limited = sweepAfter(withRun({"--output", "limited/rows.csv"}), [] {
    const rlimit eightKilobytes{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &eightKilobytes);
  });
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.errorOutput,
            "tetrastereo-sweep: limited/rows.csv: cannot write: File too large\n");
  EXPECT_EQ(directoryListing("limited"), std::vector<std::string>{"rows.csv"});
  EXPECT_EQ(readFile("limited/rows.csv"), "precious\n");

  // Standard output a pipe whose reader has gone, with SIGPIPE at its
  // default and ignored as under nohup.
  for (const bool ignored : {false, true}) {
    const ChildResult piped = sweepAfter(withRun({}), [&] {
      int ends[2];
      if (pipe(ends) != 0) _exit(testing::kBodyReturned);
      dup2(ends[1], STDOUT_FILENO);
      close(ends[0]);
      close(ends[1]);
      if (ignored) signal(SIGPIPE, SIG_IGN);
    });
    EXPECT_EQ(piped.status, 1) << ignored;
    EXPECT_EQ(piped.errorOutput, "tetrastereo-sweep: standard output: cannot write: Broken pipe\n")
        << ignored;
  }

  const ChildResult r = testing::runWithPrivateDev([&] {
    mkdir("/dev/small", 0755);
    expectInChild(mount("small", "/dev/small", "tmpfs", 0, "size=32k") == 0, "no small tmpfs");
    writeFile("/dev/small/rows.csv", "precious rows\n");
    writeFile("/dev/small/summary.csv", "precious summary\n");
    const ChildResult full =
        sweep(withRun({"--output", "/dev/small/rows.csv", "--summary", "/dev/small/summary.csv"}));
    expectInChild(full.status == 1, "full: status " + std::to_string(full.status));
    expectInChild(lines(full.errorOutput) == 1 &&
                      full.errorOutput.find("No space left on device") != std::string::npos,
                  "full: " + full.errorOutput);
    expectInChild(
        directoryListing("/dev/small") == std::vector<std::string>{"rows.csv", "summary.csv"},
        "full: files left in /dev/small");
    expectInChild(readFile("/dev/small/rows.csv") == "precious rows\n" &&
                      readFile("/dev/small/summary.csv") == "precious summary\n",
                  "full: an old file changed");

    // The FIFO's reader takes a little and leaves. The rows (some 380 kB)
    // are more than the pipe holds (64 kB) beside what the reader took, so
    // the run cannot put them all in before the reader has gone, however
    // late the reader leaves.
    expectInChild(mkfifo("/dev/fifo", 0644) == 0, "no /dev/fifo");
    const pid_t reader = fork();
    if (reader == 0) {
      const int in = open("/dev/fifo", O_RDONLY);
      char some[100];
      expectInChild(read(in, some, sizeof some) > 0, "the reader got nothing");
      _exit(0);
    }
    const ChildResult fifo =
        sweep({"--quiet", "--board", "4,4,4", "--para", "1:400:1", "--output", "/dev/fifo"});
    waitpid(reader, nullptr, 0);
    expectInChild(fifo.status == 1, "fifo: status " + std::to_string(fifo.status));
    expectInChild(fifo.errorOutput == "tetrastereo-sweep: /dev/fifo: cannot write: Broken pipe\n",
                  "fifo: " + fifo.errorOutput);
  });
  if (r.status == testing::kNoPrivateDev) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned) << r.errorOutput;
}

}  // namespace
}  // namespace tetrastereo
