/* Child programs, temporary files and the helper programs of this build or
 * installation.
 *
 * Programs run with an argument vector through posix_spawn: no shell ever
 * sees a file name, and file names come after "--" so that a name beginning
 * with "-" is never taken for an option. */
#ifndef UVO_PROCESS_H
#define UVO_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace uvo_process {

/* program, then the options, then "--", then the file names. */
std::vector<std::string> commandWithFiles(const std::string &program, const std::vector<std::string> &options,
                                          const std::vector<std::string> &files);

struct Child {
  pid_t pid = -1;
  int output = -1; /* read end of the child's standard output, or -1 */
};

/* Starts arguments[0] (a path; no search along PATH) with the arguments as
 * given. Standard input and standard error are /dev/null; standard output
 * goes into a pipe whose read end (close-on-exec) is child.output when
 * captureOutput is set, else to /dev/null. False when the pipe cannot be
 * made or the program cannot be started (a missing program included). */
bool startChild(const std::vector<std::string> &arguments, bool captureOutput, Child &child);

/* Starts arguments[0] as startChild does, with channel (a socket, say) as
 * both its standard input and standard output; the caller keeps and closes
 * its own descriptor. The child's pid, or -1 when it cannot be started. */
pid_t startChildOn(const std::vector<std::string> &arguments, int channel);

/* Waits for the child, through interrupted waits. Its exit code, or -1 when
 * it did not exit normally (a signal) or cannot be waited for. */
int waitChild(pid_t pid);

/* Starts the program without capturing its output and waits for it: its
 * exit code, or -1 when it could not be started or did not exit normally. */
int runChild(const std::vector<std::string> &arguments);

/* Runs the program as runChild does, its standard error read into errors
 * (the first `most` bytes of it) instead of going to /dev/null. */
int runChildKeepingErrors(const std::vector<std::string> &arguments, std::string &errors, size_t most = 1024);

/* A new empty file, mode 0600, in $TMPDIR (else /tmp), named prefix and six
 * unique characters, entered in the process's table of temporary files
 * (uvo_RemoveTempFiles); path receives its name. The open descriptor
 * (read-write, close-on-exec), or -1 with path cleared. */
int makeTempFile(const char *prefix, std::string &path);

/* Removes a file makeTempFile made (its entry in the process's table of
 * temporary files too); NULL or an empty path does nothing. The result of
 * unlink. */
int removeTempFile(const char *path);

/* Directory of the shared object (or program) that holds address, without
 * the final slash; empty when it cannot be found. */
std::string directoryOf(const void *address);

/* dir/name when that is an executable file, else empty. */
std::string executableIn(const std::string &dir, const char *name);

/* The helper program name, found from the library that holds address
 * (helperProgramNear: from the library directory libraryDir): in a build
 * tree libraries land in <build>/lib and programs in <build>/bin; in an
 * installed tree the helpers lie in their own folder at a fixed place
 * relative to the library folder (libexec/uvo beside lib/uvo). Empty when
 * it is in neither. */
std::string helperProgram(const void *address, const char *name);
std::string helperProgramNear(const std::string &libraryDir, const char *name);

}  // namespace uvo_process

#endif
