#include "outputs/atomic_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <iostream>

#include "board/fatal.h"
#include "sweep/sweep_options.h"

namespace tetrastereo {
namespace {

// Temporary names kept where a signal handler can reach them without
// allocating: a few fixed slots of fixed length.
constexpr int kSlots = 4;
constexpr std::size_t kLongestPath = 4096;
char pendingPaths[kSlots][kLongestPath];
volatile std::sig_atomic_t pendingInUse[kSlots];

void onEndingSignal(int signal) {
  removeUncommittedOutputs();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Returns, so that the library's default ending follows.
void removeOutputsOnFatal(const FatalCondition&) { removeUncommittedOutputs(); }

void installCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  setFatalHandler(removeOutputsOnFatal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, onEndingSignal);
}

int claimSlot(const std::string& path) {
  if (path.size() >= kLongestPath) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (pendingInUse[slot]) continue;
    std::memcpy(pendingPaths[slot], path.c_str(), path.size() + 1);
    pendingInUse[slot] = 1;
    return slot;
  }
  return -1;
}

[[noreturn]] void cannotCreate(const char* option, const std::string& path) {
  std::cerr << "tetrastereo-sweep: " << option << " " << path << ": cannot create a file there: "
            << std::strerror(errno) << "\n";
  removeUncommittedOutputs();
  std::exit(kUsageError);
}

}  // namespace

void removeUncommittedOutputs() {
  for (int slot = 0; slot < kSlots; ++slot)
    if (pendingInUse[slot]) {
      unlink(pendingPaths[slot]);
      pendingInUse[slot] = 0;
    }
}

AtomicOutputFile::AtomicOutputFile(std::string path, const char* option)
    : path_(std::move(path)) {
  installCleanup();
  std::string pattern = path_ + ".partial-XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) cannotCreate(option, path_);
  // mkstemp makes the file private; give it the mode of any new file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  close(descriptor);
  temporaryPath_ = pattern;
  slot_ = claimSlot(temporaryPath_);
  file_.open(temporaryPath_, std::ios::out | std::ios::trunc);
  if (!file_) {
    discard();
    cannotCreate(option, path_);
  }
}

AtomicOutputFile::~AtomicOutputFile() {
  if (pending_) discard();
}

void AtomicOutputFile::discard() {
  file_.close();
  unlink(temporaryPath_.c_str());
  if (slot_ >= 0) pendingInUse[slot_] = 0;
  pending_ = false;
}

bool AtomicOutputFile::commit() {
  file_.close();
  if (!file_ || std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    std::cerr << "tetrastereo-sweep: cannot write " << path_ << ": " << std::strerror(errno)
              << "\n";
    discard();
    return false;
  }
  if (slot_ >= 0) pendingInUse[slot_] = 0;
  pending_ = false;
  return true;
}

}  // namespace tetrastereo
