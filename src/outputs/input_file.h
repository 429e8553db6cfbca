#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/outputs/sha256.h>

namespace tetrastereo {

// An input that cannot be used: not there, not a regular file, or not
// readable. It is found before any work, so it is a usage error (status 2).
struct InputRefused {
  std::string message;  // "NAME: expected ..."
};

// A read that failed once the input was open: an I/O error, a failure of
// the run (status 1).
struct InputReadFailed {
  std::string message;  // "NAME: cannot be read: ..."
};

// A file read as an input: opened without blocking (a FIFO or a device
// named as an input would wait for a writer), checked to be a regular file
// before a byte is read, and read in blocks whose bytes are counted and
// taken into a SHA-256 as they pass. Its stream throws InputReadFailed from
// the read that fails.
class InputFile {
 public:
  // Throws InputRefused; empty when the file is missing and may be.
  static std::optional<InputFile> open(const std::string& name, bool mayBeMissing = false);
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;
  ~InputFile();

  std::istream& stream() { return *stream_; }
  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // The bytes read so far, and their SHA-256.
  std::uint64_t bytesRead() const;
  std::string sha256() const;

 private:
  class Buffer;
  InputFile(std::string name, int descriptor, std::uint64_t size);
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::istream> stream_;
  std::uint64_t size_;
};

// The whole text of the input file that an option names, read as an
// InputFile: the experiment's reader of --seeds. Throws BadOption with the
// option and the file's refusal, or the read's failure, before any work.
InputText readInputText(const char* option, const std::string& name);

}  // namespace tetrastereo
