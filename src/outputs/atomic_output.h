#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <tetrastereo/outputs/sha256.h>

namespace tetrastereo {

// The bytes an output file keeps before it writes them out.
inline constexpr std::size_t kOutputBufferBytes = 1 << 16;

// A directory held open (O_PATH) from the check to the writing: a file is
// made, replaced or opened in the directory that the check found, whatever
// is renamed or linked in its place meanwhile.
struct HeldDirectory {
  explicit HeldDirectory(int descriptor);
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory();
  int descriptor;
};

// Where an output's bytes go, found while the options are checked, before
// anything is created. Symbolic links are followed to the file they end at
// by a walk that looks at each name in the directory it was found in and
// follows a link only where the kernel's protected_symlinks would.
struct OutputTarget {
  enum class Kind {
    kNewFile,       // nothing of that name yet: made in its directory
    kReplacedFile,  // a regular file: replaced whole, keeping its permission bits
    kInPlace,       // a device or a FIFO: opened and written straight through
    kDescriptor,    // one of the process's own descriptors (/dev/stdout, /dev/fd/N)
  };
  Kind kind = Kind::kDescriptor;
  std::string name;       // as given, for messages
  std::string file;       // the file the links end at; empty for a descriptor
  std::string directory;  // for a file: the directory it is in, and
  std::string leaf;       // its name there
  std::shared_ptr<const HeldDirectory> held;  // that directory, for a file found by the walk
  dev_t directoryDevice = 0;                  // and its inode
  ino_t directoryInode = 0;
  int descriptor = 1;     // for kDescriptor
  // What exists there: every kind but kNewFile, and a descriptor that is open.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;

  // Written to a temporary file that is renamed over the target when complete.
  bool replacedWhole() const { return kind == Kind::kNewFile || kind == Kind::kReplacedFile; }
};

// Throws BadOption naming `option` for a name that cannot be written: in no
// existing directory or one that takes no new file or gives up no name
// (immutable or append-only), a directory, a socket, a loop of links, a
// link of another user's in a sticky directory that every user may write,
// a name too long, a descriptor that is closed or open only for reading, a
// file that cannot be replaced (immutable or append-only, or another
// user's in a sticky directory).
OutputTarget findOutputTarget(const char* option, const std::string& name);

// The results' default place; throws BadOption when standard output is
// closed or open only for reading.
OutputTarget standardOutputTarget();

// Whether two outputs, or an output and an input, are one file. A
// character device (a terminal, /dev/null) may take several outputs.
bool sameFile(const OutputTarget& a, const OutputTarget& b);

// An input as a target, to be compared with the outputs: what the name
// ends at, when it exists.
OutputTarget inputTarget(const std::string& name);

struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// A directory that an output fills with files: an existing one that takes
// new files, or a new one in such a directory. Links are followed as
// findOutputTarget follows them.
struct OutputDirectory {
  std::string name;  // as given
  std::string path;  // where the links end
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  // The directory it is in (or is to be made in), held, and its name there;
  // for a new one that directory's inode.
  std::shared_ptr<const HeldDirectory> parent;
  std::string leaf;
  dev_t parentDevice = 0;
  ino_t parentInode = 0;
  // The files in it that the run will replace (findReplacedFiles).
  std::vector<FileIdentity> replaced;
};
// Throws BadOption naming `option` for a name that cannot be such a
// directory: a file, a socket, a link to nothing or a loop of links, a link
// of another user's in a sticky directory that every user may write, a name
// too long (or so long that its files' paths would not fit), a directory
// that takes no new file or gives up no name (immutable or append-only), in
// no existing directory.
OutputDirectory findOutputDirectory(const char* option, const std::string& name);

// Whether the file lies in the directory.
bool inDirectory(const OutputTarget& file, const OutputDirectory& directory);

// The names of the entries an existing directory holds; empty for a new one.
std::vector<std::string> entriesOf(const OutputDirectory& directory);

// Checks each file of an existing directory that an output will replace,
// the entries that `writesName` names, as a target (throws BadOption naming
// `option`), and keeps it by its inode: another output that is one of them
// under another name (standard output, a hard link, a path through a bind
// mount) is then known as one.
void findReplacedFiles(const char* option, OutputDirectory& directory,
                       const std::function<bool(const std::string&)>& writesName);

// Whether an output is a file that the directory's output writes: a file of
// the directory under a name it writes, or one of the files it replaces.
bool writesInto(const OutputDirectory& directory, const OutputTarget& target,
                const std::function<bool(const std::string&)>& writesName);

// Whether a file yet to be made has the name of a directory yet to be made.
bool namesNewDirectory(const OutputTarget& file, const OutputDirectory& directory);

// Makes the directory unless it exists, and syncs the directory it is made
// in when it makes it, so that its name is on the disk before any file in it; false after
// one line on standard error.
bool makeOutputDirectory(const char* option, const OutputDirectory& directory);

// A failure once the run has started: one line on standard error, the
// first only, so that a run that fails ends with one line however many of
// its outputs fail after it.
void reportFailure(std::string_view text);

// An output file that appears under its name only when it is complete: the
// text goes to a temporary file beside the final one, under a name that
// fits wherever the final name does, synced to the disk and renamed into
// place by an OutputSet. Until then an existing file stays as it was, and
// abandon(), an ending signal or an abrupt end removes the temporary file.
// A target that is not a regular file is written straight through instead.
class OutputFile {
 public:
  // Where the text stood at a point of its writing: a file may be cut back
  // to it when it is finished.
  struct Checkpoint {
    std::uint64_t length;
    Sha256 digest;
  };

  explicit OutputFile(OutputTarget target);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Takes every byte into a SHA-256 as it is written, for metadata that
  // names the file by it; call before open().
  void digestContent() { digested_ = true; }
  // Makes the temporary file or opens the target; false after one line on
  // standard error.
  bool open();
  std::ostream& stream() { return *stream_; }
  const OutputTarget& target() const { return target_; }
  // Passes a finished line on at once where a reader may be waiting for it,
  // and reports a write that has failed at once.
  void lineDone();
  // Whether a write has failed.
  bool failed() const;
  // The bytes written so far.
  std::uint64_t length() const;
  Checkpoint checkpoint() const;

  // Flushes, keeps only what the checkpoint held of a file that is replaced
  // whole, syncs it and closes it; false, after one line on standard error,
  // when any of it failed (the temporary file is then gone).
  bool finish(std::optional<Checkpoint> keep = std::nullopt);
  // The finished file's length and SHA-256 (empty unless digested).
  std::uint64_t bytes() const { return bytes_; }
  const std::string& sha256() const { return sha256_; }
  // Finishes the file and renames it into place alone.
  bool commit();
  // Drops the temporary file; what went straight through stays where it went.
  void abandon();

 private:
  friend class OutputSet;
  class Buffer;
  OutputTarget target_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  int directory_ = -1;  // of a file replaced whole
  std::string temporary_;
  int descriptor_ = -1;
  int slot_ = -1;  // where the signal handler finds the temporary name
  bool pending_ = false;
  bool digested_ = false;
  std::uint64_t bytes_ = 0;
  std::string sha256_;

  void failedWith(const char* what, int error);
  void release();
};

// Files that appear under their names together or not at all. publish()
// keeps each file it replaces under a backup link, renames the data files
// into place and then the metadata, syncs their directories and drops the
// backups; a failure before the last rename puts the backups back and
// removes every temporary file, so that the files of the old set stay as
// they were. A backup that cannot be removed once the set is in place is
// named in the one line of a failure. The ending signals wait while it
// renames.
class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // The files it keeps are abandoned unless published.
  ~OutputSet() = default;

  // A finished file; data files are renamed before metadata.
  void add(OutputFile& file, bool metadata = false);
  // A file the set keeps until it is published or abandoned.
  OutputFile& keep(std::unique_ptr<OutputFile> file);
  // False after one line on standard error; then every file of the set is
  // abandoned.
  bool publish();
  void abandon();

 private:
  std::vector<OutputFile*> files_;  // the data files, then the metadata
  std::size_t dataCount_ = 0;
  std::vector<std::unique_ptr<OutputFile>> kept_;
};

// One whole file of an output's (a picture), written by `write`, finished
// and added to `set`; false after one line on standard error.
bool writeWholeFile(const char* option, const std::string& name,
                    const std::function<void(std::ostream&)>& write, OutputSet& set);

// Removes the temporary files of every output not yet committed, and sets
// that up for the signals that end the process (all that can be caught and
// were not ignored when the program started, which stay ignored) and for an
// exception that leaves a thread. A SIGPIPE or SIGXFSZ that a write of the
// process's own raises ends nothing: the write fails (EPIPE, EFBIG) and its
// output reports it. Call once, first thing.
void installOutputCleanup();

// For an error nothing else handles: removes the uncommitted files, writes
// one line on standard error ("low memory, aborted" when memory ran out)
// and ends the process with status 1. Only the first thread to get here
// speaks. Call from a handler, with the exception current.
[[noreturn]] void endOnUnexpectedError();

}  // namespace tetrastereo
