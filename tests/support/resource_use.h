/* The processor time and peak resident size a piece of work takes, for
 * tests that bound what a hostile input may cost. */
#ifndef UVO_TESTS_RESOURCE_USE_H
#define UVO_TESTS_RESOURCE_USE_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

namespace uvo_test {

inline uint64_t statusKb(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kb = 0;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0) kb = strtoull(line + n, nullptr, 10);
  fclose(f);
  return kb;
}

// Resets the peak resident size to the present one.
inline void resetPeak() {
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

// Processor time of this process (all threads), which a busy machine does
// not stretch the way it stretches wall-clock time.
inline double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Whether the program runs under valgrind: its client request says so where
// the build had valgrind's header, scripts/valgrind.sh's variable otherwise.
inline bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
  if (RUNNING_ON_VALGRIND) return true;
#endif
  const char *flag = getenv("UVO_UNDER_VALGRIND");
  return flag != nullptr && flag[0] != '\0' && strcmp(flag, "0") != 0;
}

// Defined when this build runs under AddressSanitizer (and with it the
// programs it starts).
#if defined(__SANITIZE_ADDRESS__)
#define UVO_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UVO_TEST_UNDER_ASAN 1
#endif
#endif

// What a bound on time or memory is multiplied by. Memcheck runs a program
// some 20 to 100 times slower, and the resident size it reports carries the
// shadow memory and the queue of freed blocks beside the program's own.
// AddressSanitizer's start-up and exit alone cost a started program up to
// half a second of processor time while other tests run beside it.
inline double timeAllowance() {
#ifdef UVO_TEST_UNDER_ASAN
  return underValgrind() ? 200.0 : 4.0;
#else
  return underValgrind() ? 200.0 : 1.0;
#endif
}
inline uint64_t memoryAllowance() { return underValgrind() ? 4 : 1; }

// What one run of a program cost: its exit code (-1 when it did not exit)
// and the peak resident size of the largest process of the run (the
// program or a program it started and waited for), in KiB.
struct ChildRun {
  int exitCode = -1;
  uint64_t peakKb = 0;
};

// Runs args (output to /dev/null) under a process of its own that waits for
// it and reports getrusage(RUSAGE_CHILDREN): the peak of this run alone,
// not of every child this test process has waited for.
inline ChildRun runForPeak(const std::vector<std::string> &args) {
  ChildRun result;
  int report[2];
  if (args.empty() || pipe(report) != 0) return result;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t watcher = fork();
  if (watcher == 0) {
    close(report[0]);
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0) {
    }
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    const long out[2] = {child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, u.ru_maxrss};
    const ssize_t written = write(report[1], out, sizeof out);
    _exit(written == ssize_t(sizeof out) ? 0 : 1);
  }
  close(report[1]);
  long got[2] = {-1, 0};
  const bool read = watcher > 0 && ::read(report[0], got, sizeof got) == ssize_t(sizeof got);
  close(report[0]);
  if (watcher > 0) {
    int status = 0;
    while (waitpid(watcher, &status, 0) < 0) {
    }
  }
  if (read) {
    result.exitCode = int(got[0]);
    result.peakKb = uint64_t(got[1]);
  }
  return result;
}

// What a run's input cost at its peak: the run's peak less that of the same
// command whose input (args[input]) is a file that does not exist, which is
// the program's own start-up (under AddressSanitizer its runtime's shadow
// and allocator too, some 60 MB for a converter run that reads nothing).
inline ChildRun runForInputPeak(std::vector<std::string> args, size_t input) {
  ChildRun run = runForPeak(args);
  args.at(input) += ".missing";
  const ChildRun idle = runForPeak(args);
  run.peakKb = run.peakKb > idle.peakKb ? run.peakKb - idle.peakKb : 0;
  return run;
}

}  // namespace uvo_test

#endif
