// The files of one qilconvert run: standard input kept in a temporary file;
// standard output, a FIFO or a device written to a temporary file first and
// copied out once the run succeeded; the output checked before the run; and
// SIGINT, SIGTERM, SIGHUP and SIGPIPE removing every temporary file of the
// process (ours and the libraries') before the program ends. Any other
// output is staged by the library itself: a regular file is written beside
// itself and replaces it at the end, keeping its mode, owner and hard links.
#ifndef QILCONVERT_FILES_H
#define QILCONVERT_FILES_H

#include <stddef.h>

#include <string>

namespace qilconvert {

/* Installs the signal handlers. */
void catchStopSignals();

/* Why the file cannot be read ("No such file or directory"), or "". */
std::string unreadableReason(const std::string &path);

/* Why the output cannot be written, as cp says it ("Permission denied",
 * "Is a directory"), or "" (a name not yet taken included). */
std::string unwritableReason(const std::string &path);

/* Copies standard input into a temporary file whose name goes to *path.
 * Returns "" or what failed. */
std::string bufferStandardInput(std::string *path);

/* Whether the output is standard output ("-") or a FIFO, a device or a
 * socket: written in one piece at the end, from a temporary file, since
 * most writers go back to complete what they wrote. */
bool writtenInOnePiece(const std::string &target);

/* A new empty temporary file in the temporary directory that such an
 * output is written to first. Returns "" or what failed. */
std::string makeOnePieceFile(std::string *path);

/* Copies the finished temporary file to standard output ("-") or into the
 * target as it stands (no rename, no truncation of a device), and removes
 * it. Returns "" or what failed. */
std::string copyToOutput(const std::string &temporary, const std::string &target);

/* A new temporary file in the temporary directory, named from `stem`,
 * holding `length` bytes; its name goes to *path. Returns "" or what
 * failed (nothing is left then). */
std::string writeTemporaryFile(const std::string &stem, const void *bytes, size_t length, std::string *path);

/* Removes a temporary file and forgets it; "" does nothing. */
void removeTemporary(const std::string &path);

}  // namespace qilconvert

#endif
