#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tetrastereo {

// The system calls through which the outputs write, sync and rename their
// files and the readers of parts read theirs. The program uses the
// system's own; a test replaces an entry to make a call fail where a disk,
// a file system or a permission would.
struct FileCalls {
  int (*openAt)(int directory, const char* name, int flags, mode_t mode);
  ssize_t (*read)(int descriptor, void* bytes, std::size_t count);
  ssize_t (*write)(int descriptor, const void* bytes, std::size_t count);
  int (*fsync)(int descriptor);
  int (*ftruncate)(int descriptor, off_t length);
  int (*fchmod)(int descriptor, mode_t mode);
  int (*fchown)(int descriptor, uid_t owner, gid_t group);
  int (*linkAt)(int fromDirectory, const char* from, int toDirectory, const char* to, int flags);
  int (*renameAt)(int fromDirectory, const char* from, int toDirectory, const char* to);
  int (*unlinkAt)(int directory, const char* name, int flags);
  int (*close)(int descriptor);
};

// The system's calls.
const FileCalls& systemFileCalls();

// The calls in use; assignable.
FileCalls& fileCalls();

}  // namespace tetrastereo
