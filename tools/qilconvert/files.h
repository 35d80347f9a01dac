// The files of one qilconvert run: standard input kept in a temporary file,
// the output written to a temporary file beside the target and moved onto
// it only when the run succeeded, and SIGINT, SIGTERM and SIGHUP removing
// the temporary files before the program ends.
#ifndef QILCONVERT_FILES_H
#define QILCONVERT_FILES_H

#include <string>

namespace qilconvert {

/* Installs the signal handlers. */
void catchStopSignals();

/* Why the file cannot be read ("No such file or directory"), or "". */
std::string unreadableReason(const std::string &path);

/* Copies standard input into a temporary file whose name goes to *path.
 * Returns "" or what failed. */
std::string bufferStandardInput(std::string *path);

/* A new empty temporary file for the output: beside `target`, or in the
 * temporary directory for standard output ("-"). Returns "" or what
 * failed. */
std::string makeTemporaryOutput(const std::string &target, std::string *path);

/* Puts the finished temporary output in place: renamed onto the target
 * (with the permissions a new file gets), or copied to standard output.
 * Returns "" or what failed. */
std::string finishOutput(const std::string &temporary, const std::string &target);

/* Removes a temporary file and forgets it. */
void removeTemporary(const std::string &path);

}  // namespace qilconvert

#endif
