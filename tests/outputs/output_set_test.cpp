// Files committed as sets: a data file and its metadata appear together or
// not at all, whatever system call fails on the way (faults injected
// through the outputs' table of calls), and a signal during the renames
// waits for them. Each case runs in a child process: a run reports one
// failure only, and a signal ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/outputs/atomic_output.h>
#include <tetrastereo/outputs/file_calls.h>
#include <tetrastereo/outputs/json.h>
#include <tetrastereo/outputs/run_metadata.h>
#include <tetrastereo/outputs/sha256.h>
#include <tetrastereo/outputs/summary_merge.h>

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::runInChild;

std::string readText(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

std::vector<std::string> listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// FIPS 180-4's examples, and the lengths around a block's padding.
TEST(Sha256, KnownDigests) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(64, 'y'), "ffbf30ab94107b2c14d75cfb455ec94f200400ddc5ce304e0c21894090db055f"},
  };
  for (const auto& c : cases) {
    Sha256 whole, pieces;
    whole.add(c.text);
    for (std::size_t at = 0; at < c.text.size(); at += 7) pieces.add(c.text.substr(at, 7));
    EXPECT_EQ(whole.hex(), c.digest) << c.text.size();
    EXPECT_EQ(pieces.hex(), c.digest) << c.text.size();
  }
}

// One call of the table that fails at its n-th use, with an errno; or
// raises a signal at that use and then makes the call.
struct Fault {
  const char* call;
  int use;
  int error;
  int signal = 0;
};
Fault fault{"", 0, 0};
int uses = 0;

bool strikes(const char* call) {
  if (std::strcmp(fault.call, call) != 0 || ++uses != fault.use) return false;
  if (fault.signal != 0) {
    raise(fault.signal);
    return false;
  }
  errno = fault.error;
  return true;
}

void injectFaults() {
  FileCalls& calls = fileCalls();
  calls.openAt = [](int directory, const char* name, int flags, mode_t mode) {
    return strikes("openAt") ? -1 : systemFileCalls().openAt(directory, name, flags, mode);
  };
  calls.read = [](int descriptor, void* bytes, std::size_t count) -> ssize_t {
    return strikes("read") ? -1 : systemFileCalls().read(descriptor, bytes, count);
  };
  calls.write = [](int descriptor, const void* bytes, std::size_t count) -> ssize_t {
    return strikes("write") ? -1 : systemFileCalls().write(descriptor, bytes, count);
  };
  calls.fsync = [](int descriptor) {
    return strikes("fsync") ? -1 : systemFileCalls().fsync(descriptor);
  };
  calls.ftruncate = [](int descriptor, off_t length) {
    return strikes("ftruncate") ? -1 : systemFileCalls().ftruncate(descriptor, length);
  };
  calls.fchmod = [](int descriptor, mode_t mode) {
    return strikes("fchmod") ? -1 : systemFileCalls().fchmod(descriptor, mode);
  };
  calls.linkAt = [](int from, const char* a, int to, const char* b, int flags) {
    return strikes("linkAt") ? -1 : systemFileCalls().linkAt(from, a, to, b, flags);
  };
  calls.renameAt = [](int from, const char* a, int to, const char* b) {
    return strikes("renameAt") ? -1 : systemFileCalls().renameAt(from, a, to, b);
  };
  calls.unlinkAt = [](int directory, const char* name, int flags) {
    return strikes("unlinkAt") ? -1 : systemFileCalls().unlinkAt(directory, name, flags);
  };
}

constexpr const char* kOldRows = "old rows\n";
constexpr const char* kOldMetadata = "{\"old\": true}\n";
constexpr const char* kNewRows = "replicate\n0\n1\n";

// Writes the new pair rows.csv and rows.csv.json in `directory` under the
// fault, in a child; its exit status says whether the commit succeeded.
ChildResult commitUnder(const Fault& injected, const fs::path& directory) {
  return runInChild([&] {
    installOutputCleanup();
    fault = injected;
    uses = 0;
    injectFaults();
    bool committed = false;
    try {
      DescribedFile file("--output", (directory / "rows.csv").string(), "");
      if (file.open()) {
        file.stream() << kNewRows;
        committed = file.commit(jsonObject({{"content", jsonString("rows")}}));
      }
    } catch (const BadOption& e) {
      reportLine(e.message);
    }
    _exit(committed ? 0 : 1);
  });
}

// What a case leaves: the old pair, the new pair, or nothing.
enum class Left { kOldPair, kNewPair, kNothing };

// Issue: with the data's rename failing (EIO, EXDEV, EPERM) the old data
// stayed without its metadata; nothing was synced before a rename.
TEST(OutputSet, AFailedCallLeavesTheOldPairWhole) {
  struct FaultCase {
    const char* name;
    Fault fault;
    bool oldPair;  // an old pair is there before
    Left left;
    const char* message;  // in the one line on standard error; empty: no line
  };
  // The calls of a commit over an old pair: write, fsync and close the
  // data, then the metadata; link both old files to their backups; rename
  // the data, then the metadata; sync the directory; unlink the backups.
  const FaultCase cases[] = {
      {"no fault", {"", 0, 0}, true, Left::kNewPair, ""},
      {"a new pair", {"", 0, 0}, false, Left::kNewPair, ""},
      {"the disk fills with the data",
       {"write", 1, ENOSPC},
       true,
       Left::kOldPair,
       "rows.csv: cannot write: No space left on device"},
      {"the disk fills with the metadata",
       {"write", 2, ENOSPC},
       true,
       Left::kOldPair,
       "rows.csv.json: cannot write: No space left on device"},
      {"the data cannot be synced",
       {"fsync", 1, EIO},
       true,
       Left::kOldPair,
       "rows.csv: cannot write: Input/output error"},
      {"the metadata cannot be synced",
       {"fsync", 2, EIO},
       true,
       Left::kOldPair,
       "rows.csv.json: cannot write: Input/output error"},
      {"no backup of the old data",
       {"linkAt", 1, EIO},
       true,
       Left::kOldPair,
       "rows.csv: cannot keep the old file while it is replaced: Input/output error"},
      {"no backup of the old metadata",
       {"linkAt", 2, ENOSPC},
       true,
       Left::kOldPair,
       "rows.csv.json: cannot keep the old file while it is replaced: No space left on device"},
      {"no link where links are refused: moved aside",
       {"linkAt", 1, EPERM},
       true,
       Left::kNewPair,
       ""},
      {"a backup's name taken: other letters", {"linkAt", 1, EEXIST}, true, Left::kNewPair, ""},
      {"the data's rename, EIO",
       {"renameAt", 1, EIO},
       true,
       Left::kOldPair,
       "rows.csv: cannot rename the new file into place: Input/output error"},
      {"the data's rename, EXDEV",
       {"renameAt", 1, EXDEV},
       true,
       Left::kOldPair,
       "rows.csv: cannot rename the new file into place: Invalid cross-device link"},
      {"the data's rename, EPERM",
       {"renameAt", 1, EPERM},
       true,
       Left::kOldPair,
       "rows.csv: cannot rename the new file into place: Operation not permitted"},
      {"the metadata's rename after the data's",
       {"renameAt", 2, EIO},
       true,
       Left::kOldPair,
       "rows.csv.json: cannot rename the new file into place: Input/output error"},
      {"the metadata's rename of a new pair",
       {"renameAt", 2, EPERM},
       false,
       Left::kNothing,
       "rows.csv.json: cannot rename the new file into place: Operation not permitted"},
      {"the directory cannot be synced: the set is in place",
       {"fsync", 3, EIO},
       true,
       Left::kNewPair,
       "rows.csv.json: cannot sync the directory it was renamed in"},
      {"no temporary file",
       {"openAt", 2, ENOSPC},
       true,
       Left::kOldPair,
       "rows.csv: cannot create a file beside it: No space left on device"},
      {"no permission bits",
       {"fchmod", 1, EPERM},
       true,
       Left::kOldPair,
       "rows.csv: cannot set the permission bits of the file beside it: Operation not "
       "permitted"},
  };
  int number = 0;
  for (const FaultCase& c : cases) {
    const fs::path directory = "faults-" + std::to_string(number++);
    fs::remove_all(directory);
    fs::create_directory(directory);
    if (c.oldPair) {
      writeText(directory / "rows.csv", kOldRows);
      writeText(directory / "rows.csv.json", kOldMetadata);
    }
    const ChildResult r = commitUnder(c.fault, directory);
    EXPECT_EQ(r.status, c.message[0] == '\0' ? 0 : 1) << c.name << ": " << r.errorOutput;
    if (c.message[0] == '\0') {
      EXPECT_EQ(r.errorOutput, "") << c.name;
    } else {
      EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1)
          << c.name << ": " << r.errorOutput;
      EXPECT_NE(r.errorOutput.find(c.message), std::string::npos)
          << c.name << ": " << r.errorOutput;
    }
    // No temporary file, no backup: the pair, whole, or nothing.
    const std::vector<std::string> pair{"rows.csv", "rows.csv.json"};
    EXPECT_EQ(listing(directory), c.left == Left::kNothing ? std::vector<std::string>{} : pair)
        << c.name;
    if (c.left == Left::kOldPair) {
      EXPECT_EQ(readText(directory / "rows.csv"), kOldRows) << c.name;
      EXPECT_EQ(readText(directory / "rows.csv.json"), kOldMetadata) << c.name;
    }
    if (c.left == Left::kNewPair) {
      EXPECT_EQ(readText(directory / "rows.csv"), kNewRows) << c.name;
      std::string error;
      const auto metadata = parseJson(readText(directory / "rows.csv.json"), error);
      ASSERT_TRUE(metadata) << c.name << ": " << error;
      Sha256 digest;
      digest.add(kNewRows);
      EXPECT_FALSE(digestMismatch(*metadata, std::strlen(kNewRows), digest.hex())) << c.name;
    }
  }
}

// Issue: a backup link that could not be removed was left with status 0
// and no word. The new pair is in place; the backup left is named, in one
// line, status 1.
TEST(OutputSet, ABackupThatCannotBeRemovedIsNamed) {
  const struct {
    int use;  // of unlinkAt: the data's backup, then the metadata's
    const char* file;
  } cases[] = {{1, "rows.csv"}, {2, "rows.csv.json"}};
  for (const auto& c : cases) {
    const fs::path directory = "kept-" + std::to_string(c.use);
    fs::remove_all(directory);
    fs::create_directory(directory);
    writeText(directory / "rows.csv", kOldRows);
    writeText(directory / "rows.csv.json", kOldMetadata);
    const ChildResult r = commitUnder({"unlinkAt", c.use, EIO}, directory);
    EXPECT_EQ(r.status, 1) << c.file << ": " << r.errorOutput;
    const std::string prefix = (directory / c.file).string() +
                               ": cannot remove the backup of its old file: Input/output error; "
                               "it is kept as " + c.file + ".backup-";
    EXPECT_NE(r.errorOutput.find(prefix), std::string::npos) << r.errorOutput;
    EXPECT_EQ(std::count(r.errorOutput.begin(), r.errorOutput.end(), '\n'), 1) << r.errorOutput;
    const std::vector<std::string> left = listing(directory);
    ASSERT_EQ(left.size(), 3u) << c.file;
    EXPECT_EQ(readText(directory / "rows.csv"), kNewRows) << c.file;
    const std::string backup = left[c.use == 1 ? 1 : 2];
    EXPECT_EQ(backup.rfind(std::string(c.file) + ".backup-", 0), 0u) << backup;
    EXPECT_EQ(readText(directory / backup), c.use == 1 ? kOldRows : kOldMetadata) << c.file;
  }
}

// Issue: a directory made by --vtk or --sections was synced in its parent
// only at the end. It is synced there when it is made (the parent's inode
// is the one synced), and a sync that fails is one line, status 1.
TEST(OutputDirectories, ADirectoryMadeIsSyncedInItsParent) {
  static std::vector<ino_t> synced;
  const struct {
    Fault fault;
    int status;
    const char* line;
  } cases[] = {
      {{"", 0, 0}, 0, ""},
      {{"fsync", 1, EIO}, 1,
       "tetrastereo-sweep: --vtk parent/made: cannot sync the directory it was made in: "
       "Input/output error\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all("parent");
    fs::create_directory("parent");
    const ChildResult r = runInChild([&] {
      fault = c.fault;
      uses = 0;
      injectFaults();
      fileCalls().fsync = [](int descriptor) {
        struct stat status {};
        fstat(descriptor, &status);
        synced.push_back(status.st_ino);
        return strikes("fsync") ? -1 : systemFileCalls().fsync(descriptor);
      };
      const OutputDirectory directory = findOutputDirectory("--vtk", "parent/made");
      const bool made = makeOutputDirectory("--vtk", directory);
      struct stat parent {};
      stat("parent", &parent);
      std::printf("%d", synced == std::vector<ino_t>{parent.st_ino} ? 1 : 0);
      std::fflush(stdout);
      _exit(made ? 0 : 1);
    });
    EXPECT_EQ(r.status, c.status) << r.errorOutput;
    EXPECT_EQ(r.output, "1") << "the parent, once";
    EXPECT_EQ(r.errorOutput, c.line);
    EXPECT_TRUE(fs::is_directory("parent/made"));
  }
}

// When the old data cannot be put back, it stays under its backup name,
// and the line says which.
TEST(OutputSet, AnOldFileThatCannotBePutBackIsNamed) {
  fs::create_directory("stranded");
  writeText("stranded/rows.csv", kOldRows);
  writeText("stranded/rows.csv.json", kOldMetadata);
  // The renames: the data, the metadata (fails), the data's backup back (fails).
  const ChildResult r = runInChild([&] {
    fault = {"renameAt", 2, EIO};
    uses = 0;
    injectFaults();
    fileCalls().renameAt = [](int from, const char* a, int to, const char* b) {
      return ++uses >= 2 ? (errno = EIO, -1) : systemFileCalls().renameAt(from, a, to, b);
    };
    DescribedFile file("--output", "stranded/rows.csv", "");
    const bool opened = file.open();
    file.stream() << kNewRows;
    _exit(opened && file.commit(jsonObject({})) ? 0 : 1);
  });
  EXPECT_EQ(r.status, 1);
  const std::string kept = "; its old file is kept as rows.csv.backup-";
  EXPECT_NE(r.errorOutput.find(kept), std::string::npos) << r.errorOutput;
  const std::string backup = r.errorOutput.substr(r.errorOutput.find(kept) + kept.size() - 16, 22);
  EXPECT_EQ(readText(fs::path("stranded") / backup), kOldRows) << backup;
}

// Issue: a signal between the metadata's removal and the data's rename left
// the old data without metadata. An ending signal during the renames now
// ends the process after them, the set whole.
TEST(OutputSet, ASignalDuringTheRenamesWaitsForThem) {
  for (const int use : {1, 2}) {
    const fs::path directory = "signalled-" + std::to_string(use);
    fs::create_directory(directory);
    writeText(directory / "rows.csv", kOldRows);
    writeText(directory / "rows.csv.json", kOldMetadata);
    Fault terminate{"renameAt", use, 0, SIGTERM};
    const ChildResult r = commitUnder(terminate, directory);
    EXPECT_EQ(r.status, 128 + SIGTERM) << use << ": " << r.errorOutput;
    EXPECT_EQ(listing(directory), (std::vector<std::string>{"rows.csv", "rows.csv.json"})) << use;
    EXPECT_EQ(readText(directory / "rows.csv"), kNewRows) << use;
    EXPECT_NE(readText(directory / "rows.csv.json"), kOldMetadata) << use;
  }
}

// Issue: names of 235 to 255 bytes failed, their temporary names being
// longer than a name may be. The temporary name is cut to fit.
TEST(OutputSet, TemporaryNamesFitBesideTheLongestNames) {
  fs::create_directory("long");
  for (const std::size_t length : {1u, 200u, 240u, 241u, 250u, 255u}) {
    const std::string name = "long/" + std::string(length, 'n');
    OutputFile file(findOutputTarget("--output", name));
    ASSERT_TRUE(file.open()) << length;
    for (const std::string& entry : listing("long")) {
      EXPECT_LE(entry.size(), 255u) << length;
      EXPECT_NE(entry.find(".partial-"), std::string::npos) << length;
    }
    file.stream() << "text\n";
    EXPECT_TRUE(file.commit()) << length;
    EXPECT_EQ(readText(name), "text\n") << length;
    fs::remove(name);
  }
  // A name cut inside a UTF-8 character is cut before it.
  const std::string accented = "long/" + std::string(239, 'a') + "\xC3\xA9" + std::string(14, 'b');
  OutputFile file(findOutputTarget("--output", accented));
  ASSERT_TRUE(file.open());
  const std::vector<std::string> entries = listing("long");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].substr(0, 240), std::string(239, 'a') + ".");
  file.abandon();
  EXPECT_TRUE(listing("long").empty());
}

// The metadata's length and checksum against the file's: a pair that a
// crash separated is told apart.
TEST(OutputSet, MetadataDescribesItsFile) {
  Sha256 digest;
  digest.add(kNewRows);
  const std::string sha = digest.hex();
  const JsonValue described =
      withFileDigest(jsonObject({{"content", jsonString("rows")}}), 14, sha);
  const struct {
    const char* name;
    JsonValue metadata;
    std::uint64_t bytes;
    std::string sha256;
    const char* mismatch;  // empty: none
  } cases[] = {
      {"its own file", described, 14, sha, ""},
      {"another length", described, 15, sha, "it describes a file of 14 bytes, not of 15"},
      {"another checksum", described, 14, std::string(64, '0'), "it describes a file of SHA-256"},
      {"an earlier version's metadata", jsonObject({{"content", jsonString("rows")}}), 3, "", ""},
      {"a checksum that is no text",
       jsonObject({{"bytes", jsonUnsigned(14)}, {"sha256", jsonNull()}}), 14, sha,
       "are not a length and a checksum"},
  };
  for (const auto& c : cases) {
    const auto mismatch = digestMismatch(c.metadata, c.bytes, c.sha256);
    if (c.mismatch[0] == '\0') {
      EXPECT_FALSE(mismatch) << c.name << ": " << *mismatch;
    } else {
      ASSERT_TRUE(mismatch) << c.name;
      EXPECT_NE(mismatch->find(c.mismatch), std::string::npos) << c.name << ": " << *mismatch;
    }
  }
}

// An I/O error while a part is read is a failure of the run (status 1),
// named as such; a part that cannot be opened is refused (status 2).
TEST(SummaryMerge, AReadErrorIsAFailureOfTheRun) {
  fs::create_directory("parts");
  writeText("parts/part.csv", "not read\n");
  const struct {
    const char* name;
    Fault fault;
    int status;
    const char* line;
  } cases[] = {
      {"while the header is read",
       {"read", 1, EIO},
       1,
       "tetrastereo-sweep: --summarize parts/part.csv: cannot be read: Input/output error\n"},
      {"when it is opened",
       {"openAt", 2, EACCES},
       2,
       "tetrastereo-sweep: --summarize parts/part.csv: expected a readable file (Permission "
       "denied)\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = runInChild([&] {
      fault = c.fault;
      uses = 0;
      injectFaults();
      Experiment options;
      options.summarizeInputs = {"parts/part.csv"};
      options.output = "parts/summary.csv";
      _exit(summarizeParts(options, RunDescription{{"tetrastereo-sweep"}, {}}));
    });
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.errorOutput, c.line) << c.name;
    EXPECT_EQ(listing("parts"), std::vector<std::string>{"part.csv"}) << c.name;
  }
}

}  // namespace
}  // namespace tetrastereo
