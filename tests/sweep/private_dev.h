#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

#include "child_process.h"

namespace tetrastereo::testing {

// The status of a child that could not make a mount namespace of its own
// (not root, or no permission): the test is skipped.
inline constexpr int kNoPrivateDev = 77;

// Runs `body` in a child process with a mount namespace of its own, whose
// /dev is a fresh tmpfs holding only null, zero and full, made with mknod,
// and the links stdin, stdout, stderr and fd into /proc/self. Nothing done
// there reaches the machine's /dev: the namespace's mounts are made private
// before the tmpfs is mounted, and the child ends without it if that fails.
// The body reports what it finds wrong on standard output.
inline ChildResult runWithPrivateDev(const std::function<void()>& body) {
  return runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0) _exit(kNoPrivateDev);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoPrivateDev);
    if (mount("tetrastereo-test-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=16m") != 0)
      _exit(kNoPrivateDev);
    const struct {
      const char* name;
      unsigned minor;
    } devices[] = {{"/dev/null", 3}, {"/dev/zero", 5}, {"/dev/full", 7}};
    for (const auto& device : devices)
      if (mknod(device.name, S_IFCHR | 0666, makedev(1, device.minor)) != 0) _exit(kNoPrivateDev);
    const struct {
      const char* link;
      const char* target;
    } links[] = {{"/dev/stdin", "/proc/self/fd/0"},
                 {"/dev/stdout", "/proc/self/fd/1"},
                 {"/dev/stderr", "/proc/self/fd/2"},
                 {"/dev/fd", "/proc/self/fd"}};
    for (const auto& link : links)
      if (symlink(link.target, link.link) != 0) _exit(kNoPrivateDev);
    body();
  });
}

// What a body checks, reported on standard output so that the parent sees it.
inline void expectInChild(bool holds, const std::string& what) {
  if (!holds) std::cout << what << "\n";
}

}  // namespace tetrastereo::testing
