/* Child programs through posix_spawn with an argument vector. */
#include "uvo_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

extern char **environ;

namespace uvo_process {

std::vector<std::string> commandWithFiles(const std::string &program, const std::vector<std::string> &options,
                                          const std::vector<std::string> &files) {
  std::vector<std::string> arguments{program};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("--");
  arguments.insert(arguments.end(), files.begin(), files.end());
  return arguments;
}

namespace {

/* Spawns arguments[0] with input, output and errors (descriptors, -1 for
 * /dev/null) as its standard input, output and error. */
pid_t spawnWith(const std::vector<std::string> &arguments, int input, int output, int errors = -1) {
  if (arguments.empty() || arguments[0].empty()) return -1;
  /* posix_spawn reports a program it cannot run only where the C library
   * passes the failed exec back to the parent (not in older C libraries,
   * nor under valgrind, which runs the child as a plain fork); elsewhere the
   * child just exits 127. Asking first gives the same answer everywhere. */
  if (access(arguments[0].c_str(), X_OK) != 0) return -1;
  /* The argument vector first: nothing is set up yet if it cannot be had. */
  std::vector<char *> argv;
  try {
    argv.reserve(arguments.size() + 1);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  const auto attach = [&actions](int from, int to, int flags) {
    return from >= 0 ? posix_spawn_file_actions_adddup2(&actions, from, to) == 0
                     : posix_spawn_file_actions_addopen(&actions, to, "/dev/null", flags, 0) == 0;
  };
  const bool ready = attach(input, 0, O_RDONLY) && attach(output, 1, O_WRONLY) && attach(errors, 2, O_WRONLY);

  pid_t pid = -1;
  const bool started = ready && posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started ? pid : -1;
}

}  // namespace

bool startChild(const std::vector<std::string> &arguments, bool captureOutput, Child &child) {
  child = Child{};
  int pipeEnds[2] = {-1, -1};
  if (captureOutput && pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  const pid_t pid = spawnWith(arguments, -1, pipeEnds[1]);
  /* The parent keeps only the read end: the stream ends when the child
   * (the only holder of the write end) exits. */
  if (captureOutput) close(pipeEnds[1]);
  if (pid < 0) {
    if (captureOutput) close(pipeEnds[0]);
    return false;
  }
  child.pid = pid;
  child.output = pipeEnds[0];
  return true;
}

pid_t startChildOn(const std::vector<std::string> &arguments, int channel) {
  return channel < 0 ? -1 : spawnWith(arguments, channel, channel);
}

int waitChild(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runChild(const std::vector<std::string> &arguments) {
  Child child;
  if (!startChild(arguments, false, child)) return -1;
  return waitChild(child.pid);
}

int runChildKeepingErrors(const std::vector<std::string> &arguments, std::string &errors, size_t most) {
  errors.clear();
  int pipeEnds[2] = {-1, -1};
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawnWith(arguments, -1, -1, pipeEnds[1]);
  close(pipeEnds[1]);
  if (pid < 0) {
    close(pipeEnds[0]);
    return -1;
  }
  /* Read to the end (the child's exit closes it), so that a child with
   * more to say never blocks on a full pipe; only the first bytes are kept. */
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (errors.size() < most) errors.append(chunk, std::min(size_t(got), most - errors.size()));
  }
  close(pipeEnds[0]);
  return waitChild(pid);
}

}  // namespace uvo_process
