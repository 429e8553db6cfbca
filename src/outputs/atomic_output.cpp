#include <tetrastereo/outputs/atomic_output.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <streambuf>
#include <string_view>
#include <utility>

#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/outputs/file_calls.h>

namespace tetrastereo {
namespace {

namespace fs = std::filesystem;

// The kernel's own limits: links of one lookup, bytes of a name and of a path.
constexpr int kMostLinks = 40;
constexpr std::size_t kLongestName = NAME_MAX;
constexpr std::size_t kLongestPath = PATH_MAX;

// Temporary names kept where a signal handler can reach them without
// allocating, each with its directory: fixed slots, more than a run has
// open at once.
constexpr int kSlots = 32;
struct PendingSlot {
  volatile std::sig_atomic_t inUse;
  int directory;
  char name[kLongestName + 1];
};
PendingSlot pendingSlots[kSlots];

mode_t creationMask = 022;
// The standard descriptors that were closed when the program started (and
// are held by /dev/null since).
bool closedAtStart[3];

// An abrupt end has begun; a set is being renamed into place, and an ending
// signal that came meanwhile waits for it.
std::atomic<bool> ending{false};
std::atomic<bool> committing{false};
std::atomic<int> deferredSignal{0};
std::atomic<bool> failureReported{false};

// The descriptors the held directories have: a number that the user names
// as an output (/dev/fd/N) and that one of them took was closed when the
// program started.
std::mutex heldGuard;
std::vector<int> heldDescriptors;

bool isHeld(int descriptor) {
  const std::lock_guard<std::mutex> lock(heldGuard);
  return std::find(heldDescriptors.begin(), heldDescriptors.end(), descriptor) !=
         heldDescriptors.end();
}


void removeUncommittedOutputs() {
  for (PendingSlot& slot : pendingSlots)
    if (slot.inUse) {
      unlinkat(slot.directory, slot.name, 0);
      slot.inUse = 0;
    }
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

// Removes the temporary files and ends the process by the signal, as it
// would have ended without a handler. In a handler the signal is blocked
// and is delivered when the handler returns.
void endBySignal(int signal) {
  removeUncommittedOutputs();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

// Waits, outside any rename, until the end that another thread or a
// deferred signal has begun comes.
[[noreturn]] void awaitTheEnd() {
  for (;;) {
    if (const int signal = deferredSignal.load()) {
      endBySignal(signal);
      std::_Exit(128 + signal);
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// The renames of a set run between these two: an ending signal that comes
// meanwhile ends the process after them, and an end already begun is
// awaited before them.
void beginCommit() {
  committing.store(true);
  if (ending.load()) {
    committing.store(false);
    awaitTheEnd();
  }
}

void endCommit() {
  committing.store(false);
  if (ending.load()) awaitTheEnd();
}

void onEndingSignal(int signal, siginfo_t* info, void*) {
  // A write of this process's own to a pipe without a reader, or beyond
  // RLIMIT_FSIZE: the write fails and its output reports it.
  if ((signal == SIGPIPE || signal == SIGXFSZ) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == getpid())
    return;
  ending.store(true);
  if (committing.load()) {
    int none = 0;
    deferredSignal.compare_exchange_strong(none, signal);
    return;
  }
  endBySignal(signal);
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
  action.sa_sigaction = onEndingSignal;
  // Restarted: a call interrupted while a set is renamed goes on.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

std::optional<int> parseDescriptor(std::string_view digits) {
  int descriptor = -1;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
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

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// What is wrong with a descriptor as an output, or nothing: it must be open,
// and not for reading only.
std::optional<std::string> descriptorFault(int descriptor) {
  const std::string number = std::to_string(descriptor);
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (descriptor <= STDERR_FILENO && closedAtStart[descriptor]) ||
      isHeld(descriptor))
    return "an open descriptor (" + number + " is closed)";
  if ((flags & O_ACCMODE) == O_RDONLY)
    return "a descriptor open for writing (" + number + " is open for reading only)";
  return std::nullopt;
}

void describeDescriptor(OutputTarget& target) {
  struct stat status {};
  if (fstat(target.descriptor, &status) == 0) describe(target, status);
}

// A path as the directory to look in and the name there; "a/b/" has no
// name, "/" is "." in "/".
struct SplitPath {
  std::string directory, leaf;
};
SplitPath splitPath(const std::string& path) {
  const fs::path whole(path);
  if (path.find_first_not_of('/') == std::string::npos && !path.empty()) return {"/", "."};
  return {whole.has_parent_path() ? whole.parent_path().string() : ".",
          whole.filename().string()};
}

// A directory's path the same way, where "new/" names "new".
SplitPath splitDirectoryPath(const std::string& path) {
  const SplitPath split = splitPath(path);
  return split.leaf.empty() ? splitPath(fs::path(path).parent_path().string()) : split;
}

std::shared_ptr<HeldDirectory> openHeld(int directory, const char* name, int& error) {
  const int descriptor =
      openat(directory, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  error = descriptor < 0 ? errno : 0;
  if (descriptor < 0) return nullptr;
  return std::make_shared<HeldDirectory>(descriptor);
}

// A link is followed here, in the program's own walk, only where the
// kernel's protected_symlinks would follow it: in a directory that is not
// both sticky and writable by all, or a link of this user's or of the
// directory's owner. Another user could otherwise send the output to any
// file this user may write.
void checkLinkMayBeFollowed(const char* option, const std::string& name, const std::string& link,
                            int directory, const struct stat& linkStatus) {
  struct stat holder {};
  if (fstat(directory, &holder) != 0) return;
  if ((holder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return;
  if (linkStatus.st_uid == geteuid() || linkStatus.st_uid == holder.st_uid) return;
  throw badOption(option, name,
                  "a name that follows no other user's symbolic link in a sticky directory "
                  "that every user may write (" +
                      link + " is user " + std::to_string(linkStatus.st_uid) +
                      "'s: a link the kernel's protected_symlinks would not follow)");
}

// The next name a link leads to, from `directory`: its text, and the
// directory it is read from unless it is absolute.
std::string readLinkAt(const char* option, const std::string& name, int directory,
                       const std::string& leaf) {
  std::string target(kLongestPath, '\0');
  const ssize_t length = readlinkat(directory, leaf.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
    throw badOption(option, name, "a symbolic link that can be read" + because(errno));
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Opens a directory by a walk of its path from `base` (the working
// directory when null), each name looked at without following it: a link
// on the way is followed, its text walked from the directory it is in,
// only where the kernel's protected_symlinks would follow it, whatever the
// kernel's own setting (checkLinkMayBeFollowed throws). `links` counts the
// links of the whole lookup. Null, with `error`, where a name is missing,
// is not a directory or cannot be looked at.
std::shared_ptr<HeldDirectory> walkToDirectory(const char* option, const std::string& name,
                                               const std::shared_ptr<HeldDirectory>& base,
                                               const std::string& path, int& links, int& error) {
  // The kernel's bound on a path, which a walk of one name at a time would not meet.
  if (path.size() >= kLongestPath) {
    error = ENAMETOOLONG;
    return nullptr;
  }
  std::deque<std::string> names;
  const auto walkNext = [&](const std::string& text) {
    std::vector<std::string> parts;
    for (const auto& part : fs::path(text))
      if (part != "/" && part != "." && !part.empty()) parts.push_back(part.string());
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  const bool absolute = !path.empty() && path.front() == '/';
  std::shared_ptr<HeldDirectory> at =
      absolute || !base ? openHeld(AT_FDCWD, absolute ? "/" : ".", error) : base;
  std::string walked = absolute ? "/" : "";
  const auto joined = [&](const std::string& next) {
    return walked.empty() ? next : walked == "/" ? "/" + next : walked + "/" + next;
  };
  walkNext(path);
  while (at && !names.empty()) {
    const std::string next = names.front();
    names.pop_front();
    struct stat status {};
    if (fstatat(at->descriptor, next.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      return nullptr;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMostLinks) {
        error = ELOOP;
        return nullptr;
      }
      checkLinkMayBeFollowed(option, name, joined(next), at->descriptor, status);
      const std::string text = readLinkAt(option, name, at->descriptor, next);
      if (text.front() == '/') {
        at = openHeld(AT_FDCWD, "/", error);
        walked = "/";
      }
      walkNext(text);
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      error = ENOTDIR;
      return nullptr;
    }
    at = openHeld(at->descriptor, next.c_str(), error);
    walked = joined(next);
  }
  return at;
}

// A path to show and to compare descriptors' names by: the link's text
// beside the path of the directory it is in.
std::string besidePath(const std::string& directory, const std::string& linkText) {
  if (linkText.front() == '/' || directory == ".") return linkText;
  return (fs::path(directory) / linkText).string();
}

// Inode flags of a file by a name in a held directory; empty where the file
// system keeps none or the file cannot be opened to read them.
std::optional<int> inodeFlags(int directory, const char* leaf) {
  const int descriptor =
      openat(directory, leaf, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  int flags = 0;
  const bool known = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  close(descriptor);
  return known ? std::optional<int>(flags) : std::nullopt;
}

// Why a file cannot be renamed in or out of a directory, or nothing: an
// immutable directory takes no new name, an append-only one gives none up.
std::optional<std::string> renameFault(int directory) {
  const std::optional<int> flags = inodeFlags(directory, ".");
  if (flags && (*flags & FS_IMMUTABLE_FL) != 0) return std::string("immutable");
  if (flags && (*flags & FS_APPEND_FL) != 0) return std::string("append-only");
  return std::nullopt;
}

// A file is made in its directory: it must take new files, and give up the
// temporary name that is renamed over it.
void checkDirectoryOf(const char* option, const std::string& name, const OutputTarget& target) {
  const int directory = target.held->descriptor;
  if (faccessat(directory, ".", W_OK | X_OK, 0) != 0)
    throw badOption(option, name, "a file in a directory that can be written" + because(errno));
  if (const auto fault = renameFault(directory))
    throw badOption(option, name,
                    "a file in a directory where files can be replaced (the directory is " +
                        *fault + ")");
}

// A regular file is replaced by a rename in its directory, which an
// immutable or append-only file, or another user's in a sticky directory,
// refuses.
void checkReplaceable(const char* option, const std::string& name, const OutputTarget& target) {
  const int directory = target.held->descriptor;
  const std::optional<int> flags = inodeFlags(directory, target.leaf.c_str());
  if (flags && (*flags & FS_IMMUTABLE_FL) != 0)
    throw badOption(option, name, "a file that can be replaced (it is immutable)");
  if (flags && (*flags & FS_APPEND_FL) != 0)
    throw badOption(option, name, "a file that can be replaced (it is append-only)");
  struct stat holder {};
  const uid_t user = geteuid();
  if (fstat(directory, &holder) == 0 && (holder.st_mode & S_ISVTX) != 0 && user != 0 &&
      target.owner != user && holder.st_uid != user)
    throw badOption(option, name,
                    "a file that this user may replace (it is another user's, in a sticky "
                    "directory)");
}

std::string comparable(const std::string& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  const fs::path resolved = fs::weakly_canonical(absolute, error);
  return (error ? absolute.lexically_normal() : resolved).string();
}

constexpr std::size_t kRandomLetters = 6;

// Writes `count` random letters at `letters` without obtaining storage.
void fillRandomLetters(char* letters, std::size_t count) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16] = {};
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    // Without the kernel's source: the time and the process, which O_EXCL
    // and a retry make safe.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                          static_cast<std::uint64_t>(getpid());
    for (std::size_t n = 0; n < count; ++n, mixed = mixed * 6364136223846793005ULL + 1)
      bytes[n] = static_cast<unsigned char>(mixed >> 56);
  }
  for (std::size_t n = 0; n < count; ++n) letters[n] = kLetters[bytes[n] % (sizeof kLetters - 1)];
}

std::string randomLetters(std::size_t count) {
  std::string letters(count, 'X');
  fillRandomLetters(letters.data(), count);
  return letters;
}

std::size_t longestNameIn(int directory) {
  const long longest = fpathconf(directory, _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : kLongestName;
}

// A name beside `leaf` for a file of its own, "LEAF.KIND-XXXXXX", that fits
// wherever the leaf fits: a leaf too long to take the suffix is cut short
// first, not inside a UTF-8 character.
std::string besideName(const std::string& leaf, std::string_view kind, std::size_t longest) {
  const std::size_t suffix = 1 + kind.size() + 1 + kRandomLetters;
  std::string stem = leaf;
  if (stem.size() + suffix > longest) {
    std::size_t keep = longest > suffix ? longest - suffix : 0;
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return stem + "." + std::string(kind) + "-" + randomLetters(kRandomLetters);
}

}  // namespace

void reportFailure(std::string_view text) {
  if (!failureReported.exchange(true)) reportLine(text);
}

HeldDirectory::HeldDirectory(int descriptor) : descriptor(descriptor) {
  const std::lock_guard<std::mutex> lock(heldGuard);
  heldDescriptors.push_back(descriptor);
}

HeldDirectory::~HeldDirectory() {
  {
    const std::lock_guard<std::mutex> lock(heldGuard);
    heldDescriptors.erase(std::find(heldDescriptors.begin(), heldDescriptors.end(), descriptor));
  }
  close(descriptor);
}

OutputTarget findOutputTarget(const char* option, const std::string& name) {
  OutputTarget target;
  target.name = name;
  // The walk: each name looked at in its directory without following it,
  // from the directory the last link was read in.
  std::string path = name;  // shown, and compared with descriptors' names
  std::string next = name;  // to look up from `base`
  std::shared_ptr<HeldDirectory> base;
  int links = 0;
  for (;;) {
    if (const std::optional<int> descriptor = descriptorNamed(path)) {
      target.kind = OutputTarget::Kind::kDescriptor;
      target.descriptor = *descriptor;
      if (const auto fault = descriptorFault(*descriptor)) throw badOption(option, name, *fault);
      describeDescriptor(target);
      return target;
    }
    const SplitPath split = splitPath(next);
    const SplitPath shown = splitPath(path);
    if (split.leaf.empty()) throw badOption(option, name, "a file name");
    int error = 0;
    const std::shared_ptr<HeldDirectory> directory =
        walkToDirectory(option, name, base, split.directory, links, error);
    if (!directory) {
      if (error == ENOENT || error == ENOTDIR)
        throw badOption(option, name, "a file in an existing directory");
      throw badOption(option, name, "a file that can be written" + because(error));
    }
    target.file = path;
    target.directory = shown.directory;
    target.leaf = split.leaf;
    target.held = directory;
    struct stat holder {};
    if (fstat(directory->descriptor, &holder) == 0) {
      target.directoryDevice = holder.st_dev;
      target.directoryInode = holder.st_ino;
    }
    struct stat status {};
    if (fstatat(directory->descriptor, split.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      const int lookError = errno;
      if (lookError != ENOENT)
        throw badOption(option, name, "a file that can be written" + because(lookError));
      target.kind = OutputTarget::Kind::kNewFile;
      checkDirectoryOf(option, name, target);
      return target;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMostLinks)
        throw badOption(option, name, "symbolic links that end" + because(ELOOP));
      checkLinkMayBeFollowed(option, name, path, directory->descriptor, status);
      next = readLinkAt(option, name, directory->descriptor, split.leaf);
      path = besidePath(shown.directory, next);
      base = directory;
      continue;
    }
    if (S_ISDIR(status.st_mode)) throw badOption(option, name, "a file name, not a directory");
    if (S_ISSOCK(status.st_mode))
      throw badOption(option, name, "a file, a device or a FIFO, not a socket, which cannot be "
                                    "opened");
    describe(target, status);
    if (S_ISREG(status.st_mode)) {
      target.kind = OutputTarget::Kind::kReplacedFile;
      checkDirectoryOf(option, name, target);
      checkReplaceable(option, name, target);
    } else {
      target.kind = OutputTarget::Kind::kInPlace;
    }
    return target;
  }
}

OutputTarget standardOutputTarget() {
  OutputTarget target;
  target.name = "standard output";
  if (const auto fault = descriptorFault(STDOUT_FILENO))
    throw BadOption{"standard output: expected " + *fault};
  describeDescriptor(target);
  return target;
}

// Names looked up together: one that names an existing file and one that
// names none are two files; two existing files are one when they are one
// inode, and two names of files yet to be made when they are one name in
// one directory, the directory known by its inode (a bind mount or a link
// shows one directory under two paths).
bool sameFile(const OutputTarget& a, const OutputTarget& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode && !S_ISCHR(a.mode);
  if (a.file.empty() || b.file.empty()) return false;
  if (a.held && b.held)
    return a.directoryDevice == b.directoryDevice && a.directoryInode == b.directoryInode &&
           a.leaf == b.leaf;
  return comparable(a.file) == comparable(b.file);
}

OutputTarget inputTarget(const std::string& name) {
  OutputTarget target;
  target.kind = OutputTarget::Kind::kReplacedFile;
  target.name = name;
  target.file = name;
  struct stat status {};
  if (stat(name.c_str(), &status) == 0) {
    target.exists = true;
    target.device = status.st_dev;
    target.inode = status.st_ino;
    target.mode = status.st_mode;
  }
  return target;
}

OutputDirectory findOutputDirectory(const char* option, const std::string& name) {
  if (name.empty()) throw badOption(option, "''", "a directory name");
  OutputDirectory directory;
  directory.name = name;
  std::string path = name, next = name;
  std::shared_ptr<HeldDirectory> base;
  int links = 0;
  const auto roomForFiles = [&] {
    if (directory.path.size() + 1 + kLongestName >= kLongestPath)
      throw badOption(option, name,
                      "a directory whose path leaves room for the names of its files (at most " +
                          std::to_string(kLongestPath - kLongestName - 2) + " bytes)");
  };
  for (;;) {
    const SplitPath named = splitDirectoryPath(next);
    int error = 0;
    const std::shared_ptr<HeldDirectory> parent =
        walkToDirectory(option, name, base, named.directory, links, error);
    if (!parent) {
      if (error == ENOENT && path != name)
        throw badOption(option, name,
                        "a directory, or a name for a new one, not a symbolic link to nothing (" +
                            path + ")");
      if (error == ENOENT || error == ENOTDIR)
        throw badOption(option, name, "a directory, or a new one in an existing directory");
      throw badOption(option, name, "a directory that can be written" + because(error));
    }
    struct stat status {};
    if (fstatat(parent->descriptor, named.leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      const int lookError = errno;
      if (lookError == ENOTDIR)
        throw badOption(option, name, "a directory, or a new one in an existing directory");
      if (lookError != ENOENT)
        throw badOption(option, name, "a directory that can be written" + because(lookError));
      if (path != name)
        throw badOption(option, name,
                        "a directory, or a name for a new one, not a symbolic link to nothing (" +
                            path + ")");
      if (faccessat(parent->descriptor, ".", W_OK | X_OK, 0) != 0)
        throw badOption(option, name,
                        "a new directory in a directory that can be written" + because(errno));
      struct stat holder {};
      if (fstat(parent->descriptor, &holder) == 0) {
        directory.parentDevice = holder.st_dev;
        directory.parentInode = holder.st_ino;
      }
      directory.parent = parent;
      directory.leaf = named.leaf;
      directory.path = path;
      roomForFiles();
      return directory;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMostLinks)
        throw badOption(option, name, "symbolic links that end" + because(ELOOP));
      checkLinkMayBeFollowed(option, name, path, parent->descriptor, status);
      next = readLinkAt(option, name, parent->descriptor, named.leaf);
      path = besidePath(splitDirectoryPath(path).directory, next);
      base = parent;
      continue;
    }
    if (!S_ISDIR(status.st_mode))
      throw badOption(option, name,
                      S_ISSOCK(status.st_mode) ? "a directory, not a socket"
                                               : "a directory, not a file");
    if (faccessat(parent->descriptor, named.leaf.c_str(), W_OK | X_OK, 0) != 0)
      throw badOption(option, name, "a directory that can be written" + because(errno));
    const std::shared_ptr<HeldDirectory> found =
        openHeld(parent->descriptor, named.leaf.c_str(), error);
    if (!found) throw badOption(option, name, "a directory that can be written" + because(error));
    if (const auto fault = renameFault(found->descriptor))
      throw badOption(option, name, "a directory where files can be replaced (it is " + *fault +
                                        ")");
    directory.parent = parent;
    directory.leaf = named.leaf;
    directory.path = path;
    directory.exists = true;
    directory.device = status.st_dev;
    directory.inode = status.st_ino;
    roomForFiles();
    return directory;
  }
}

bool inDirectory(const OutputTarget& file, const OutputDirectory& directory) {
  if (file.file.empty()) return false;
  if (directory.exists && file.held)
    return file.directoryDevice == directory.device && file.directoryInode == directory.inode;
  return comparable(file.directory) == comparable(directory.path);
}

std::vector<std::string> entriesOf(const OutputDirectory& directory) {
  std::vector<std::string> names;
  if (!directory.exists) return names;
  DIR* listing = opendir(directory.path.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  closedir(listing);
  return names;
}

void findReplacedFiles(const char* option, OutputDirectory& directory,
                       const std::function<bool(const std::string&)>& writesName) {
  const fs::path given(directory.name);
  for (const std::string& entry : entriesOf(directory)) {
    if (!writesName(entry)) continue;
    const OutputTarget replaced = findOutputTarget(option, (given / entry).string());
    if (replaced.exists && !S_ISCHR(replaced.mode))
      directory.replaced.push_back({replaced.device, replaced.inode});
  }
}

bool writesInto(const OutputDirectory& directory, const OutputTarget& target,
                const std::function<bool(const std::string&)>& writesName) {
  if (inDirectory(target, directory) && writesName(target.leaf)) return true;
  if (!target.exists || S_ISCHR(target.mode)) return false;
  return std::any_of(directory.replaced.begin(), directory.replaced.end(),
                     [&](const FileIdentity& file) {
                       return file.device == target.device && file.inode == target.inode;
                     });
}

bool namesNewDirectory(const OutputTarget& file, const OutputDirectory& directory) {
  return !directory.exists && !file.exists && file.held &&
         file.directoryDevice == directory.parentDevice &&
         file.directoryInode == directory.parentInode && file.leaf == directory.leaf;
}

bool makeOutputDirectory(const char* option, const OutputDirectory& directory) {
  // In the directory the check found it in.
  const int parent = directory.parent
                         ? openat(directory.parent->descriptor, ".",
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
  const auto fail = [&](const char* what, int error) {
    if (parent >= 0) close(parent);
    reportFailure(std::string(option) + " " + directory.name + ": " + what + ": " +
                  std::strerror(error));
    return false;
  };
  if (parent < 0) return fail("cannot make the directory", directory.parent ? errno : EBADF);
  const char* leaf = directory.leaf.c_str();
  if (mkdirat(parent, leaf, 0777) != 0) {
    const int error = errno;
    struct stat status {};
    if (error != EEXIST || fstatat(parent, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(status.st_mode))
      return fail("cannot make the directory", error);
  } else if (fileCalls().fsync(parent) != 0) {
    // The new directory's name is on the disk before any file in it.
    return fail("cannot sync the directory it was made in", errno);
  }
  close(parent);
  return true;
}

// The text of an output on its descriptor: whole writes, each byte taken
// into the checksum, the first error kept for the end (where it is
// reported once) and nothing written after it.
class OutputFile::Buffer : public std::streambuf {
 public:
  Buffer(int descriptor, bool digested) : descriptor_(descriptor), digested_(digested) {
    setp(data_, data_ + sizeof data_);
  }

  bool drain() {
    for (const char* next = pbase(); next < pptr() && error_ == 0;) {
      const ssize_t count =
          fileCalls().write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) error_ = errno;
      if (count > 0) next += count;
    }
    if (digested_) digest_.add(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    given_ += static_cast<std::uint64_t>(pptr() - pbase());
    setp(data_, data_ + sizeof data_);
    return error_ == 0;
  }

  int error() const { return error_; }
  std::uint64_t length() const { return given_ + static_cast<std::uint64_t>(pptr() - pbase()); }
  Checkpoint checkpoint() const {
    Checkpoint point{length(), digest_};
    if (digested_) point.digest.add(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    return point;
  }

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
  bool digested_;
  int error_ = 0;
  std::uint64_t given_ = 0;
  Sha256 digest_;
  char data_[kOutputBufferBytes];
};

OutputFile::OutputFile(OutputTarget target) : target_(std::move(target)) {}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::failedWith(const char* what, int error) {
  reportFailure(target_.name + ": " + what + ": " + std::strerror(error));
}

void OutputFile::release() {
  if (slot_ >= 0) pendingSlots[slot_].inUse = 0;
  slot_ = -1;
  pending_ = false;
  if (directory_ >= 0) fileCalls().close(directory_);
  directory_ = -1;
}

bool OutputFile::open() {
  const FileCalls& calls = fileCalls();
  switch (target_.kind) {
    case OutputTarget::Kind::kDescriptor:
      descriptor_ = target_.descriptor;
      break;
    case OutputTarget::Kind::kInPlace:
      // In the directory the check found, not through a link put there since.
      do descriptor_ =
             target_.held ? calls.openAt(target_.held->descriptor, target_.leaf.c_str(),
                                         O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0)
                          : calls.openAt(AT_FDCWD, target_.file.c_str(),
                                         O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
      while (descriptor_ < 0 && errno == EINTR);
      if (descriptor_ < 0) {
        failedWith("cannot open", errno);
        return false;
      }
      break;
    case OutputTarget::Kind::kNewFile:
    case OutputTarget::Kind::kReplacedFile: {
      directory_ = target_.held ? calls.openAt(target_.held->descriptor, ".",
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)
                                : calls.openAt(AT_FDCWD, target_.directory.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
      if (directory_ < 0) {
        failedWith("cannot open its directory", errno);
        return false;
      }
      const std::size_t longest = longestNameIn(directory_);
      int error = EEXIST;
      for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporary_ = besideName(target_.leaf, "partial", longest);
        // Marked before the file exists, so that no signal can leave it behind.
        for (int slot = 0; slot < kSlots && slot_ < 0; ++slot)
          if (!pendingSlots[slot].inUse) slot_ = slot;
        if (slot_ >= 0) {
          PendingSlot& slot = pendingSlots[slot_];
          slot.directory = directory_;
          std::memcpy(slot.name, temporary_.c_str(), temporary_.size() + 1);
          slot.inUse = 1;
        }
        descriptor_ = calls.openAt(directory_, temporary_.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = descriptor_ < 0 ? errno : 0;
        if (error != 0 && slot_ >= 0) pendingSlots[slot_].inUse = 0;
        if (error != 0) slot_ = -1;
      }
      if (error != 0) {
        release();
        failedWith("cannot create a file beside it", error);
        return false;
      }
      pending_ = true;
      // A replaced file keeps its permission bits (and its owner and group,
      // where this user may give them, before the bits that a change of
      // owner would clear); a new one has those of any new file.
      if (target_.exists && (target_.owner != geteuid() || target_.group != getegid()))
        static_cast<void>(calls.fchown(descriptor_, target_.owner, target_.group));
      const mode_t mode = target_.exists ? (target_.mode & 07777) : (0666 & ~creationMask);
      if (calls.fchmod(descriptor_, mode) != 0) {
        const int chmodError = errno;
        abandon();
        failedWith("cannot set the permission bits of the file beside it", chmodError);
        return false;
      }
      break;
    }
  }
  buffer_ = std::make_unique<Buffer>(descriptor_, digested_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  return true;
}

void OutputFile::lineDone() {
  if (!buffer_) return;
  if (!target_.replacedWhole()) buffer_->drain();
  if (buffer_->error() != 0) failedWith("cannot write", buffer_->error());
}

bool OutputFile::failed() const { return buffer_ && buffer_->error() != 0; }

std::uint64_t OutputFile::length() const { return buffer_ ? buffer_->length() : 0; }

OutputFile::Checkpoint OutputFile::checkpoint() const {
  return buffer_ ? buffer_->checkpoint() : Checkpoint{0, Sha256()};
}

bool OutputFile::finish(std::optional<Checkpoint> keep) {
  if (!buffer_) return false;
  const FileCalls& calls = fileCalls();
  const auto fail = [&](const char* what, int error) {
    failedWith(what, error);
    abandon();
    return false;
  };
  if (!buffer_->drain()) return fail("cannot write", buffer_->error());
  Checkpoint kept = buffer_->checkpoint();
  if (keep && target_.replacedWhole() && keep->length < kept.length) {
    if (calls.ftruncate(descriptor_, static_cast<off_t>(keep->length)) != 0)
      return fail("cannot write", errno);
    kept = *keep;
  }
  bytes_ = kept.length;
  if (digested_) sha256_ = kept.digest.hex();
  if (target_.replacedWhole() && calls.fsync(descriptor_) != 0) return fail("cannot write", errno);
  if (target_.kind != OutputTarget::Kind::kDescriptor) {
    const int descriptor = std::exchange(descriptor_, -1);
    if (calls.close(descriptor) != 0 && errno != EINTR) return fail("cannot write", errno);
  }
  descriptor_ = -1;
  return true;
}

bool OutputFile::commit() {
  if (!finish()) return false;
  OutputSet set;
  set.add(*this);
  return set.publish();
}

void OutputFile::abandon() {
  if (descriptor_ >= 0 && target_.kind != OutputTarget::Kind::kDescriptor)
    fileCalls().close(descriptor_);
  descriptor_ = -1;
  if (pending_) fileCalls().unlinkAt(directory_, temporary_.c_str(), 0);
  release();
}

void OutputSet::add(OutputFile& file, bool metadata) {
  if (metadata) {
    files_.push_back(&file);
    return;
  }
  files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(dataCount_), &file);
  ++dataCount_;
}

OutputFile& OutputSet::keep(std::unique_ptr<OutputFile> file) {
  kept_.push_back(std::move(file));
  return *kept_.back();
}

bool OutputSet::publish() {
  // Where each file stands: its old file kept under a second name (linked,
  // or moved aside where no link can be made), then renamed over.
  struct Step {
    OutputFile* file;
    std::string backup;
    bool linked = false;
    bool movedAside = false;
    bool renamed = false;
  };
  std::vector<Step> steps;
  for (OutputFile* file : files_)
    if (file->pending_)
      steps.push_back(
          {file, besideName(file->target_.leaf, "backup", longestNameIn(file->directory_))});
  const FileCalls& calls = fileCalls();
  int error = 0;
  const char* failure = nullptr;
  const Step* failing = nullptr;
  const Step* stranded = nullptr;  // a backup that could not be put back, or removed
  int leftError = 0;
  // Nothing below obtains storage: an unexpected end may wait for it.
  beginCommit();
  for (Step& step : steps) {
    const int directory = step.file->directory_;
    const char* leaf = step.file->target_.leaf.c_str();
    struct stat status {};
    if (fstatat(directory, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      continue;
    // A name already taken gets other letters, in place.
    int linked = calls.linkAt(directory, leaf, directory, step.backup.c_str(), 0);
    for (int attempt = 0; linked != 0 && errno == EEXIST && attempt < 100; ++attempt) {
      fillRandomLetters(step.backup.data() + step.backup.size() - kRandomLetters, kRandomLetters);
      linked = calls.linkAt(directory, leaf, directory, step.backup.c_str(), 0);
    }
    if (linked == 0) {
      step.linked = true;
      continue;
    }
    const int linkError = errno;
    // Where no link can be made the old file is moved aside, under a name
    // that nothing has.
    struct stat taken {};
    if ((linkError == EPERM || linkError == EMLINK || linkError == EOPNOTSUPP) &&
        fstatat(directory, step.backup.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT && calls.renameAt(directory, leaf, directory, step.backup.c_str()) == 0) {
      step.movedAside = true;
      continue;
    }
    error = linkError;
    failure = "cannot keep the old file while it is replaced";
    failing = &step;
    break;
  }
  if (error == 0)
    for (Step& step : steps) {
      const int directory = step.file->directory_;
      if (calls.renameAt(directory, step.file->temporary_.c_str(), directory,
                         step.file->target_.leaf.c_str()) != 0) {
        error = errno;
        failure = "cannot rename the new file into place";
        failing = &step;
        break;
      }
      step.renamed = true;
    }
  if (error != 0) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      const int directory = step->file->directory_;
      const char* leaf = step->file->target_.leaf.c_str();
      if (step->linked || step->movedAside) {
        if (!step->renamed && step->linked)
          calls.unlinkAt(directory, step->backup.c_str(), 0);
        else if (calls.renameAt(directory, step->backup.c_str(), directory, leaf) != 0)
          stranded = &*step;
      } else if (step->renamed) {
        calls.unlinkAt(directory, leaf, 0);
      }
    }
  } else {
    // Each directory once, after its last rename.
    for (std::size_t n = 0; n < steps.size() && error == 0; ++n) {
      struct stat status {};
      fstat(steps[n].file->directory_, &status);
      bool later = false;
      for (std::size_t m = n + 1; m < steps.size(); ++m) {
        struct stat other {};
        fstat(steps[m].file->directory_, &other);
        later = later || (other.st_dev == status.st_dev && other.st_ino == status.st_ino);
      }
      if (!later && calls.fsync(steps[n].file->directory_) != 0) {
        error = errno;
        failure = "cannot sync the directory it was renamed in";
        failing = &steps[n];
      }
    }
    // The set is in place: a backup that cannot be removed is said, not
    // undone.
    for (const Step& step : steps)
      if ((step.linked || step.movedAside) &&
          calls.unlinkAt(step.file->directory_, step.backup.c_str(), 0) != 0 && !stranded) {
        leftError = errno;
        stranded = &step;
      }
    for (const Step& step : steps) step.file->release();
  }
  endCommit();
  if (error == 0 && stranded) {
    reportFailure(stranded->file->target_.name + ": cannot remove the backup of its old file: " +
                  std::strerror(leftError) + "; it is kept as " + stranded->backup + " beside " +
                  stranded->file->target_.name);
    return false;
  }
  if (error == 0) return true;
  std::string line = failing->file->target_.name + ": " + failure + ": " + std::strerror(error);
  if (stranded)
    line += "; its old file is kept as " + stranded->backup + " beside " +
            stranded->file->target_.name;
  reportFailure(line);
  abandon();
  return false;
}

void OutputSet::abandon() {
  for (OutputFile* file : files_) file->abandon();
  for (const auto& file : kept_) file->abandon();
  files_.clear();
  dataCount_ = 0;
  kept_.clear();
}

bool writeWholeFile(const char* option, const std::string& name,
                    const std::function<void(std::ostream&)>& write, OutputSet& set) {
  try {
    OutputFile& file = set.keep(std::make_unique<OutputFile>(findOutputTarget(option, name)));
    if (!file.open()) return false;
    write(file.stream());
    if (!file.finish()) return false;
    set.add(file);
    return true;
  } catch (const BadOption& e) {
    reportFailure(e.message);
    return false;
  }
}

void installOutputCleanup() {
  // A standard descriptor that was closed is held by /dev/null opened for
  // reading, so that no file of ours takes its number and writing to it
  // still fails.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
      closedAtStart[descriptor] = true;
      open("/dev/null", O_RDONLY);
    }
  creationMask = umask(0);
  umask(creationMask);
  std::set_terminate(onTerminate);
  for (const int signal : kEndingSignals) catchIfDefault(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) catchIfDefault(signal);
}

void endOnUnexpectedError() {
  if (ending.exchange(true))
    for (;;) pause();
  // A set being renamed is renamed whole first.
  while (committing.load()) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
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

}  // namespace tetrastereo
