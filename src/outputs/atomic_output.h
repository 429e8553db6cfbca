#pragma once

#include <fstream>
#include <string>

namespace tetrastereo {

// A file that appears under its name only when it is complete: the text
// goes to a temporary file in the same directory, renamed into place by
// commit(). Until then an existing file of that name stays as it was, and a
// fatal end, an interruption or a failed write removes the temporary file.
class AtomicOutputFile {
 public:
  // Ends the process with a message naming `option` when the temporary file
  // cannot be created.
  AtomicOutputFile(std::string path, const char* option);
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile();

  std::ostream& stream() { return file_; }

  // Flushes, closes and renames; false, after a message on standard error,
  // when any of that failed.
  bool commit();

 private:
  std::string path_;
  std::string temporaryPath_;
  std::ofstream file_;
  bool pending_ = true;
  int slot_ = -1;  // where a signal handler finds the temporary name, if it fits

  void discard();
};

// Removes the temporary files of every output not yet committed; also run
// on a fatal end and on the signals that end a run.
void removeUncommittedOutputs();

}  // namespace tetrastereo
