/* Runs an outside program with an argument vector (no shell) and collects
 * its exit code and what it printed on standard output and error. Text for
 * its standard input may be given; it is fed while the output is drained,
 * so that neither pipe can stall the program. */
#ifndef UVO_TEST_TOOL_RUN_H
#define UVO_TEST_TOOL_RUN_H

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
  int exitCode = -1;  /* -1: the program could not be started */
  std::string output; /* standard output and error together */
};

inline ToolResult runTool(const std::vector<std::string> &args, const std::string &input = std::string()) {
  ToolResult result;
  int out[2], in[2];
  if (args.empty() || pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  std::signal(SIGPIPE, SIG_IGN); /* a program that stops reading must not end the test */
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  int feed = in[1];
  size_t fed = 0;
  if (spawned != 0 || input.empty()) {
    close(feed);
    feed = -1;
  }
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {feed, POLLOUT, 0}};
    if (poll(fds, feed >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (feed >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(feed, input.data() + fed, input.size() - fed);
      if (put > 0) fed += size_t(put);
      if (put < 0 || fed == input.size()) {
        close(feed);
        feed = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got > 0)
        result.output.append(buffer, size_t(got));
      else if (got == 0 || errno != EINTR)
        break;
    }
  }
  if (feed >= 0) close(feed);
  close(out[0]);
  if (spawned != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace uvo_test

#endif
