#include <tetrastereo/outputs/input_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/file_calls.h>

namespace tetrastereo {
namespace {

constexpr std::size_t kBlockBytes = 1 << 16;

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "another kind of file";
}

}  // namespace

class InputFile::Buffer : public std::streambuf {
 public:
  Buffer(std::string name, int descriptor) : name_(std::move(name)), descriptor_(descriptor) {}
  ~Buffer() override { fileCalls().close(descriptor_); }

  std::uint64_t bytesRead() const { return bytesRead_; }
  std::string sha256() const { return digest_.hex(); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t count;
    do count = fileCalls().read(descriptor_, block_, sizeof block_);
    while (count < 0 && errno == EINTR);
    if (count < 0) throw InputReadFailed{name_ + ": cannot be read: " + std::strerror(errno)};
    if (count == 0) return traits_type::eof();
    digest_.add(block_, static_cast<std::size_t>(count));
    bytesRead_ += static_cast<std::uint64_t>(count);
    setg(block_, block_, block_ + count);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string name_;
  int descriptor_;
  std::uint64_t bytesRead_ = 0;
  Sha256 digest_;
  char block_[kBlockBytes];
};

InputFile::InputFile(std::string name, int descriptor, std::uint64_t size)
    : buffer_(std::make_unique<Buffer>(std::move(name), descriptor)),
      stream_(std::make_unique<std::istream>(buffer_.get())),
      size_(size) {
  // The read's own exception comes out of the stream.
  stream_->exceptions(std::ios::badbit);
}

InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

std::optional<InputFile> InputFile::open(const std::string& name, bool mayBeMissing) {
  int descriptor;
  do
    descriptor =
        fileCalls().openAt(AT_FDCWD, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT && mayBeMissing) return std::nullopt;
    throw InputRefused{name + ": expected a readable file (" + std::strerror(error) + ")"};
  }
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    const mode_t mode = status.st_mode;
    fileCalls().close(descriptor);
    throw InputRefused{name + ": expected a regular file, not " + kindOf(mode)};
  }
  // A regular file never blocks; the flag goes so that nothing else sees it.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return InputFile(name, descriptor, static_cast<std::uint64_t>(status.st_size));
}

std::uint64_t InputFile::bytesRead() const { return buffer_->bytesRead(); }

std::string InputFile::sha256() const { return buffer_->sha256(); }

InputText readInputText(const char* option, const std::string& name) {
  try {
    InputFile in = *InputFile::open(name);
    std::string text{std::istreambuf_iterator<char>(in.stream()), std::istreambuf_iterator<char>()};
    return {std::move(text), in.sha256()};
  } catch (const InputRefused& e) {
    throw BadOption{std::string(option) + " " + e.message};
  } catch (const InputReadFailed& e) {
    throw BadOption{std::string(option) + " " + e.message};
  }
}

}  // namespace tetrastereo
