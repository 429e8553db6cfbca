#include <tetrastereo/outputs/file_calls.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tetrastereo {
namespace {

int openAtSystem(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}

const FileCalls kSystemCalls{openAtSystem, ::read,   ::write,    ::fsync,    ::ftruncate, ::fchmod,
                             ::fchown,     ::linkat, ::renameat, ::unlinkat, ::close};

FileCalls inUse = kSystemCalls;

}  // namespace

const FileCalls& systemFileCalls() { return kSystemCalls; }

FileCalls& fileCalls() { return inUse; }

}  // namespace tetrastereo
