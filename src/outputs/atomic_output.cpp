#include "outputs/atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <streambuf>
#include <string_view>
#include <utility>

#include "sweep/sweep_options.h"

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;

// The kernel's own limit on the links of one lookup.
constexpr int kMostLinks = 40;

// Temporary names kept where a signal handler can reach them without
// allocating: fixed slots of fixed length, more than a run has open at once.
constexpr int kSlots = 16;
constexpr std::size_t kLongestPath = 4096;
char pendingPaths[kSlots][kLongestPath];
volatile std::sig_atomic_t pendingInUse[kSlots];

mode_t creationMask = 022;

// Set once an abrupt end has begun. A file is renamed into place under the
// lock, so the ending thread, taking it, knows that no rename is under way
// and that none follows.
std::atomic<bool> ending{false};
std::mutex renaming;

void removeUncommittedOutputs() {
  for (int slot = 0; slot < kSlots; ++slot)
    if (pendingInUse[slot]) {
      unlink(pendingPaths[slot]);
      pendingInUse[slot] = 0;
    }
}

// Claims a slot and writes the temporary file's template into it, or -1
// when the name does not fit (such a file is still removed on every other
// ending).
int claimSlot(const std::string& pattern) {
  if (pattern.size() >= kLongestPath) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (pendingInUse[slot]) continue;
    std::memcpy(pendingPaths[slot], pattern.c_str(), pattern.size() + 1);
    return slot;
  }
  return -1;
}

// Writes one line to standard error without obtaining storage, control
// characters as escapes: it runs when memory may have run out.
void writeErrorLine(const char* text) {
  char line[1024];
  std::size_t length = 0;
  const auto put = [&](char c) {
    if (length < sizeof line - 1) line[length++] = c;
  };
  for (const char* prefix = "tetrastereo-sweep: "; *prefix; ++prefix) put(*prefix);
  for (; *text; ++text) {
    const auto byte = static_cast<unsigned char>(*text);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      for (const char c : {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]}) put(c);
    } else {
      put(*text);
    }
  }
  line[length++] = '\n';
  for (std::size_t done = 0; done < length;) {
    const ssize_t count = write(STDERR_FILENO, line + done, length - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
}

void onEndingSignal(int signal) {
  removeUncommittedOutputs();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  // Blocked while the handler runs: delivered, to end the process as the
  // signal would have, once it returns.
  raise(signal);
}

[[noreturn]] void onTerminate() { endOnUnexpectedError(); }

// Every signal whose default is to end the process and that can be caught.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGIO, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Only where the default still stands: what the caller ignored (as nohup
// does) stays ignored, and a handler of the runtime's (a sanitizer's) stays.
void catchIfDefault(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

std::optional<int> parseDescriptor(std::string_view digits) {
  int descriptor = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      descriptor < 0)
    return std::nullopt;
  return descriptor;
}

// The names through which a process reaches its own descriptors, which
// must be written, not replaced or followed: a link in /proc may read
// "pipe:[1234]" or name a terminal that another open would not share.
std::optional<int> descriptorNamed(const std::string& name) {
  std::error_code error;
  const fs::path absolute = fs::absolute(name, error);
  if (error) return std::nullopt;
  const std::string path = absolute.lexically_normal().string();
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes)
    if (path.compare(0, prefix.size(), prefix) == 0)
      return parseDescriptor(std::string_view(path).substr(prefix.size()));
  return std::nullopt;
}

void describe(OutputTarget& target, const struct stat& status) {
  target.exists = true;
  target.device = status.st_dev;
  target.inode = status.st_ino;
  target.mode = status.st_mode;
  target.owner = status.st_uid;
  target.group = status.st_gid;
}

void describeDescriptor(OutputTarget& target) {
  struct stat status {};
  if (fstat(target.descriptor, &status) == 0) describe(target, status);
}

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// A file is made in its directory: it must exist and take new files.
void checkDirectoryOf(const char* option, const std::string& name, const std::string& file) {
  const fs::path path(file);
  if (!path.has_filename()) throw badOption(option, name, "a file name");
  const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    throw badOption(option, name, "a file in an existing directory");
  if (access(directory.c_str(), W_OK | X_OK) != 0)
    throw badOption(option, name, "a file in a directory that can be written" + because(errno));
}

std::string followLink(const char* option, const std::string& name, const std::string& link) {
  std::string target(kLongestPath, '\0');
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size())
    throw badOption(option, name, "a symbolic link that can be read" + because(errno));
  target.resize(static_cast<std::size_t>(length));
  const fs::path from(link);
  if (target.front() == '/' || !from.has_parent_path()) return target;
  return (from.parent_path() / target).string();
}

std::string comparable(const std::string& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).string();
}

}  // namespace

OutputTarget findOutputTarget(const char* option, const std::string& name) {
  OutputTarget target;
  target.name = name;
  std::string file = name;
  for (int links = 0;; ++links) {
    if (const std::optional<int> descriptor = descriptorNamed(file)) {
      target.kind = OutputTarget::Kind::kDescriptor;
      target.descriptor = *descriptor;
      describeDescriptor(target);
      return target;
    }
    struct stat status {};
    if (lstat(file.c_str(), &status) != 0) {
      const int error = errno;
      if (error != ENOENT && error != ENOTDIR)
        throw badOption(option, name, "a file that can be written" + because(error));
      target.kind = OutputTarget::Kind::kNewFile;
      target.file = file;
      checkDirectoryOf(option, name, file);
      return target;
    }
    if (S_ISLNK(status.st_mode)) {
      if (links == kMostLinks)
        throw badOption(option, name, "symbolic links that end" + because(ELOOP));
      file = followLink(option, name, file);
      continue;
    }
    if (S_ISDIR(status.st_mode)) throw badOption(option, name, "a file name, not a directory");
    describe(target, status);
    target.file = file;
    if (S_ISREG(status.st_mode)) {
      target.kind = OutputTarget::Kind::kReplacedFile;
      checkDirectoryOf(option, name, file);
    } else {
      target.kind = OutputTarget::Kind::kInPlace;
    }
    return target;
  }
}

OutputTarget standardOutputTarget() {
  OutputTarget target;
  target.name = "standard output";
  describeDescriptor(target);
  return target;
}

bool sameFile(const OutputTarget& a, const OutputTarget& b) {
  if (a.exists && b.exists && a.device == b.device && a.inode == b.inode)
    return !S_ISCHR(a.mode);
  return !a.file.empty() && !b.file.empty() && comparable(a.file) == comparable(b.file);
}

// The text of an output on its descriptor: whole writes, the first error
// kept for the end (where it is reported once) and nothing written after it.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int descriptor) : descriptor_(descriptor) { setp(data_, data_ + sizeof data_); }

  bool drain() {
    for (const char* next = pbase(); next < pptr() && error_ == 0;) {
      const ssize_t count = write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) error_ = errno;
      if (count > 0) next += count;
    }
    given_ += static_cast<std::uint64_t>(pptr() - pbase());
    setp(data_, data_ + sizeof data_);
    return error_ == 0;
  }

  int error() const { return error_; }
  std::uint64_t length() const { return given_ + static_cast<std::uint64_t>(pptr() - pbase()); }

 protected:
  int_type overflow(int_type c) override {
    drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize left = count; left > 0;) {
      if (pptr() == epptr()) drain();
      const auto chunk = std::min<std::streamsize>(left, epptr() - pptr());
      std::memcpy(pptr(), text, static_cast<std::size_t>(chunk));
      pbump(static_cast<int>(chunk));
      text += chunk;
      left -= chunk;
    }
    return count;
  }

  int sync() override {
    drain();
    return 0;
  }

 private:
  int descriptor_;
  int error_ = 0;
  std::uint64_t given_ = 0;
  char data_[kOutputBufferBytes];
};

OutputFile::OutputFile(OutputTarget target) : target_(std::move(target)) {}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::failed(const char* what, int error) {
  reportLine(target_.name + ": " + what + ": " + std::strerror(error));
}

void OutputFile::release() {
  if (slot_ >= 0) pendingInUse[slot_] = 0;
  slot_ = -1;
  pending_ = false;
}

bool OutputFile::open() {
  switch (target_.kind) {
    case OutputTarget::Kind::kDescriptor:
      descriptor_ = target_.descriptor;
      break;
    case OutputTarget::Kind::kInPlace:
      do descriptor_ = ::open(target_.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      while (descriptor_ < 0 && errno == EINTR);
      if (descriptor_ < 0) {
        failed("cannot open", errno);
        return false;
      }
      break;
    case OutputTarget::Kind::kNewFile:
    case OutputTarget::Kind::kReplacedFile: {
      std::string pattern = target_.file + ".partial-XXXXXX";
      slot_ = claimSlot(pattern);
      // Marked before the file exists, so that no signal can leave it behind.
      if (slot_ >= 0) pendingInUse[slot_] = 1;
      char* name = slot_ >= 0 ? pendingPaths[slot_] : pattern.data();
      descriptor_ = mkostemp(name, O_CLOEXEC);
      if (descriptor_ < 0) {
        const int error = errno;
        release();
        failed("cannot create a file beside it", error);
        return false;
      }
      temporary_ = name;
      pending_ = true;
      // A replaced file keeps its permission bits (and its owner and group,
      // where this user may give them); a new one has those of any new file.
      if (target_.exists) {
        fchmod(descriptor_, target_.mode & 07777);
        if (target_.owner != geteuid() || target_.group != getegid())
          static_cast<void>(fchown(descriptor_, target_.owner, target_.group));
      } else {
        fchmod(descriptor_, 0666 & ~creationMask);
      }
      break;
    }
  }
  buffer_ = std::make_unique<Buffer>(descriptor_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

void OutputFile::lineDone() {
  if (!target_.replacedWhole()) buffer_->drain();
}

std::uint64_t OutputFile::length() const { return buffer_ ? buffer_->length() : 0; }

bool OutputFile::finish(std::optional<std::uint64_t> keep) {
  if (!buffer_) return false;
  const auto fail = [&](const char* what, int error) {
    failed(what, error);
    abandon();
    return false;
  };
  if (!buffer_->drain()) return fail("cannot write", buffer_->error());
  if (keep && target_.replacedWhole() && *keep < buffer_->length() &&
      ftruncate(descriptor_, static_cast<off_t>(*keep)) != 0)
    return fail("cannot write", errno);
  if (target_.kind != OutputTarget::Kind::kDescriptor) {
    const int descriptor = std::exchange(descriptor_, -1);
    if (close(descriptor) != 0 && errno != EINTR) return fail("cannot write", errno);
  }
  descriptor_ = -1;
  return true;
}

void OutputFile::removeReplaced() {
  if (target_.kind == OutputTarget::Kind::kReplacedFile) unlink(target_.file.c_str());
}

bool OutputFile::publish() {
  if (!pending_) return true;
  std::unique_lock lock(renaming);
  if (ending) {
    lock.unlock();
    for (;;) pause();
  }
  if (std::rename(temporary_.c_str(), target_.file.c_str()) != 0) {
    const int error = errno;
    unlink(temporary_.c_str());
    release();
    failed("cannot write", error);
    return false;
  }
  release();
  return true;
}

void OutputFile::abandon() {
  if (descriptor_ >= 0 && target_.kind != OutputTarget::Kind::kDescriptor) close(descriptor_);
  descriptor_ = -1;
  if (pending_) unlink(temporary_.c_str());
  release();
}

void installOutputCleanup() {
  // A standard descriptor that was closed is held by /dev/null opened for
  // reading, so that no file of ours takes its number and writing to it
  // still fails.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY);
  creationMask = umask(0);
  umask(creationMask);
  std::set_terminate(onTerminate);
  for (const int signal : kEndingSignals) catchIfDefault(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) catchIfDefault(signal);
}

void endOnUnexpectedError() {
  if (ending.exchange(true))
    for (;;) pause();
  { const std::lock_guard lock(renaming); }
  removeUncommittedOutputs();
  const char* text = "aborted by an unknown error";
  char described[512];
  try {
    if (const std::exception_ptr error = std::current_exception()) std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    text = "low memory, aborted";
  } catch (const std::exception& e) {
    std::snprintf(described, sizeof described, "aborted: %s", e.what());
    text = described;
  } catch (...) {
  }
  writeErrorLine(text);
  std::_Exit(kRunFailed);
}

bool writeWholeFile(const char* option, const std::string& name,
                    const std::function<void(std::ostream&)>& write) {
  try {
    OutputFile file(findOutputTarget(option, name));
    if (!file.open()) return false;
    write(file.stream());
    return file.commit();
  } catch (const BadOption& e) {
    reportLine(e.message);
    return false;
  }
}

}  // namespace tetrastereo
