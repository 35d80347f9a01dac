// Runs an outside program for a test: an argument vector (no shell), text
// for its standard input, its standard output collected. Tools are found
// on PATH unless given with a path.
#ifndef UVO_RUN_TOOL_H
#define UVO_RUN_TOOL_H

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

extern char **environ;

namespace uvo_test {

struct ToolResult {
  bool started = false; // false when the program could not be run at all
  int exitCode = -1;
  std::string out;
};

inline ToolResult runTool(const std::vector<std::string> &args, const std::string &input = "") {
  ToolResult result;
  std::signal(SIGPIPE, SIG_IGN); // a child that stops reading must not end the test
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return result;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return result;
  }
  result.started = true;
  // Feed the input and drain the output together so that neither pipe
  // fills up and stalls the child.
  size_t written = 0;
  int inFd = toChild[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    int n = poll(fds, inFd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += size_t(w);
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = read(fromChild[0], buffer, sizeof buffer);
      if (r > 0) {
        result.out.append(buffer, size_t(r));
      } else if (r == 0 || errno != EINTR) {
        break;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(fromChild[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace uvo_test

#endif
