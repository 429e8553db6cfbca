#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace tetrastereo {

// The bytes an output file keeps before it writes them out.
inline constexpr std::size_t kOutputBufferBytes = 1 << 16;

// Where an output's bytes go, found while the options are checked, before
// anything is created. Symbolic links are followed to the file they end at.
struct OutputTarget {
  enum class Kind {
    kNewFile,       // nothing of that name yet: made in its directory
    kReplacedFile,  // a regular file: replaced whole, keeping its permission bits
    kInPlace,       // a device, a FIFO or a socket: opened and written straight through
    kDescriptor,    // one of the process's own descriptors (/dev/stdout, /dev/fd/N)
  };
  Kind kind = Kind::kDescriptor;
  std::string name;    // as given, for messages
  std::string file;    // the file the links end at; empty for a descriptor
  int descriptor = 1;  // for kDescriptor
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
// existing directory, a directory, a loop of links, too long.
OutputTarget findOutputTarget(const char* option, const std::string& name);

// The results' default place.
OutputTarget standardOutputTarget();

// Whether two outputs would write the same file. A character device (a
// terminal, /dev/null) may take several.
bool sameFile(const OutputTarget& a, const OutputTarget& b);

// An output file that appears under its name only when it is complete: the
// text goes to a temporary file beside the final one, renamed into place by
// publish(). Until then an existing file stays as it was, and abandon(), an
// ending signal or an abrupt end removes the temporary file. A target that
// is not a regular file is written straight through instead.
class OutputFile {
 public:
  explicit OutputFile(OutputTarget target);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Makes the temporary file or opens the target; false after one line on
  // standard error.
  bool open();
  std::ostream& stream() { return *stream_; }
  const OutputTarget& target() const { return target_; }
  // Passes a finished line on at once where a reader may be waiting for it.
  void lineDone();
  // The bytes written so far.
  std::uint64_t length() const;

  // Flushes and closes, keeping only the first `keep` bytes of a file that is
  // replaced whole; false, after one line on standard error, when any of it
  // failed (the temporary file is then gone).
  bool finish(std::optional<std::uint64_t> keep = std::nullopt);
  // Removes the regular file this one is to replace, so that for a moment
  // there is none rather than a stale one.
  void removeReplaced();
  // Renames the finished file into place; false after one line.
  bool publish();
  bool commit() { return finish() && publish(); }
  // Drops the temporary file; what went straight through stays where it went.
  void abandon();

 private:
  class Buffer;
  OutputTarget target_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  std::string temporary_;
  int descriptor_ = -1;
  int slot_ = -1;  // where the signal handler finds the temporary name
  bool pending_ = false;

  void failed(const char* what, int error);
  void release();
};

// One whole file of an output's (a picture, a table of a directory), written
// by `write` and committed; false after one line on standard error.
bool writeWholeFile(const char* option, const std::string& name,
                    const std::function<void(std::ostream&)>& write);

// Removes the temporary files of every output not yet committed, and sets
// that up for the signals that end the process (all that can be caught and
// were not ignored when the program started, which stay ignored) and for an
// exception that leaves a thread. Call once, first thing.
void installOutputCleanup();

// For an error nothing else handles: removes the uncommitted files, writes
// one line on standard error ("low memory, aborted" when memory ran out)
// and ends the process with status 1. Only the first thread to get here
// speaks. Call from a handler, with the exception current.
[[noreturn]] void endOnUnexpectedError();

}  // namespace tetrastereo
