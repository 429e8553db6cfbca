/*
 * Runs a function or a program in a forked child and collects what it wrote and how it ended. Both
 * entry points hand a body to one capturing routine, which drains the pipe before it waits, since
 * a child blocked on a full pipe would never end.
 */
#include "child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tetrastereo::testing {
namespace {

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, count);
  return text;
}

// Exit status 2 gives 2; death by SIGPIPE, signal 13, gives 141.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Standard output comes through a pipe; standard error goes to an unlinked
// temporary file, so that neither stream can block the other.
ChildResult forkCapturing(const std::function<void()>& inChild) {
  // Text still buffered at the fork would be copied into the child and written twice.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::abort();
  FILE* errorFile = std::tmpfile();
  if (errorFile == nullptr) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(pipeEnds[0]);
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(fileno(errorFile), STDERR_FILENO);
    close(pipeEnds[1]);
    inChild();
    std::cout.flush();
    std::fflush(nullptr);
    _exit(kBodyReturned);
  }
  // The pipe reaches its end only once every write end is closed; with this one open, readAll
  // would hang.
  close(pipeEnds[1]);
  ChildResult result{readAll(pipeEnds[0]), "", -1};
  close(pipeEnds[0]);
  int waitStatus = 0;
  waitpid(pid, &waitStatus, 0);
  result.status = statusOf(waitStatus);
  // The child shares this file offset, and its writes left it at the end.
  lseek(fileno(errorFile), 0, SEEK_SET);
  result.errorOutput = readAll(fileno(errorFile));
  std::fclose(errorFile);
  return result;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body) { return forkCapturing(body); }

ChildResult runProgram(const std::vector<std::string>& arguments, const std::string& directory) {
  return forkCapturing([&] {
    if (chdir(directory.c_str()) != 0) _exit(kBodyReturned);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(kBodyReturned);
  });
}

}  // namespace tetrastereo::testing
