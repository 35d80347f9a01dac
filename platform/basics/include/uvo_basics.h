/** \file
 * uvo_basics: logging, assertions, the interface block that libuvoqil
 * fetches by name when it creates a process record, the process's table of
 * temporary files, the staging of named outputs and the byte copy between
 * descriptors that the staging and libuvoqil's file copies share. */
#ifndef UVO_BASICS_H
#define UVO_BASICS_H
/** \addtogroup process
 * @{ */

#include <stdint.h>

#if defined(UVO_BASICS_BUILDING)
#define UVO_BASICS_API __attribute__((visibility("default")))
#else
#define UVO_BASICS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @{ */
/** Log levels. An error line reports why a call was refused or a run
 * failed: the refusals and failures of libuvoqil (most say "ERROR -"), the
 * translation library's errors it passes on ("ryxcore error: ..."), the PDF
 * library's, and failed argument checks ("Assertion failed: FILE, line N:
 * EXPRESSION"). */
#define UVO_LOG_ERROR 1
/** A warning: something the caller asked for was not done, or done
 * otherwise, and the call went on ("WARNING -", "ryxcore warning: ..."). */
#define UVO_LOG_WARNING 2
/** Progress: a set-up call that succeeded ("setRotate() ok"), rows done, the
 * steps of a run. Neither UVO_BASICS_LOG=stderr nor a failure needs them. */
#define UVO_LOG_INFO 3
/** Passed as the level to _uvo_VariadicLog: the level is taken from the
 * text (see uvo_LogLevelOfText). A sink never receives it. */
#define UVO_LOG_BY_TEXT 0
/** @} */

/** The level of a message by its text: UVO_LOG_WARNING when it says
 * "WARNING" or starts "ryxcore warning:", UVO_LOG_INFO for a set-up call's
 * "NAME() ok" line, UVO_LOG_ERROR for every other text (a message of the
 * libraries that is neither reports a failure).
 * \param text the finished message
 * \return UVO_LOG_ERROR, UVO_LOG_WARNING or UVO_LOG_INFO */
UVO_BASICS_API int uvo_LogLevelOfText(const char *text);

/** Logs one printf-style message. file is the source path without extension
 * and func is "<?>". level is UVO_LOG_ERROR, UVO_LOG_WARNING, UVO_LOG_INFO,
 * or UVO_LOG_BY_TEXT to take it from the finished text, as libuvoqil and
 * the PDF library do; the sink receives the level the line ends up with.
 * \param file source path of the caller, without extension
 * \param line source line of the caller
 * \param func function name of the caller
 * \param level log level of the message
 * \param format printf-style format of the message, followed by its arguments
 * \return the length of the formatted text, 0 when memory ran out */
UVO_BASICS_API int _uvo_VariadicLog(const char *file, int line, const char *func, int level,
                                    const char *format, ...) __attribute__((format(printf, 5, 6)));

/** Reports a failed argument check as an error line ("Assertion failed:
 * FILE, line N: EXPRESSION", without ": EXPRESSION" when it is empty) and
 * returns; the caller goes on.
 * \param line source line of the check
 * \param file source file of the check
 * \param expression text of the expression that failed
 * \return 0 */
UVO_BASICS_API int uvo_Assert(int line, const char *file, const char *expression);

/** Fills the interface block (id 0xFFFF800A, length 72) and returns the number
 * of bytes filled.
 * \param id the interface block's id or a parameter id
 * \param block where the block or the parameter's value is copied
 * \param length size of block in bytes
 * \return the number of bytes filled */
UVO_BASICS_API int uvo_BasicsParamLookup(uint32_t id, void *block, uint32_t length);

/** @{ */
/** Where log lines go. The sink receives each finished line (level, source
 * file, line, text); NULL restores the default, which is silent unless the
 * environment variable UVO_BASICS_LOG asks for standard error: "stderr"
 * prints the errors and warnings, "all" every line, progress included. A
 * sink that wants the reasons a call failed keeps the lines of level
 * UVO_LOG_ERROR. A program that installs a sink includes this header and
 * links with -luvo_basics. */
typedef void (*uvo_LogSink)(void *context, int level, const char *file, int line, const char *text);
/** Sets where log lines go (see uvo_LogSink).
 * \param sink function that receives each finished line; NULL restores the default
 * \param context handed to sink with every line */
UVO_BASICS_API void uvo_SetLogSink(uvo_LogSink sink, void *context);
/** @} */

/** The interface block that uvo_BasicsParamLookup fills (72 bytes). The
 * caller holds it in static storage; an interface version of 0 means that
 * the library is not loaded. */
#define UVO_BASICS_LOOKUP_INTERFACE 0xFFFF800Au
/** Parameter id of the time-stamp switch (one byte, nonzero: log lines carry the milliseconds since the time
 * base). */
#define UVO_BASICS_PARAM_TIMESTAMPS 0xFFFF800Bu
/** Interface version the block carries; a user's version must match it but for the low byte. */
#define UVO_BASICS_INTERFACE_VERSION 0x21002u

/** One entry of a registered record's descriptor table: a group (empty name) or a parameter inside the group
 * before it; an all-zero entry ends the table. */
typedef struct uvo_BasicsDescriptor {
  char name[8];    /**< 7 characters and a zero byte; empty opens a group */
  uint32_t offset; /**< in the record (group) or in the group (parameter) */
  uint32_t size;   /**< 0xFF000000 plus the size in bytes */
} uvo_BasicsDescriptor;

/** The interface block of the basics library. */
typedef struct uvo_BasicsInterfaceBlock uvo_BasicsInterfaceBlock;
/** Attaches one user (path: where the library was found). 0, or -1 for an empty block. */
typedef int (*uvo_BasicsAttachFn)(uvo_BasicsInterfaceBlock *block, const char *path);
/** Detaches one user: 1 when the last one left (free moduleHandle then), 0 when users remain, -1 on error. */
typedef int (*uvo_BasicsReleaseFn)(uvo_BasicsInterfaceBlock *block, int atExit);
/** Hook run before a registration is kept; nonzero refuses it. */
typedef int (*uvo_BasicsHookFn)(void);
/** Registers the process's record once, described by its descriptor table. 0, or -1 when refused or already
 * done. */
typedef int (*uvo_BasicsRegisterFn)(const void *record, uint32_t interfaceVersion,
                                    const uvo_BasicsDescriptor *table, const char *file, int line,
                                    uvo_BasicsHookFn hook);
/** Sets the time base of the log (tick and clock) the first time; 1 then, 0 afterwards. */
typedef int (*uvo_BasicsTimeBaseFn)(const uint32_t *tickAndClock);
/** Looks up a parameter or the interface block by id (see uvo_BasicsParamLookup). */
typedef int (*uvo_BasicsLookupFn)(uint32_t id, void *block, uint32_t length);
/** Sets a parameter by id (only the time-stamp switch). 0, or -1. */
typedef int (*uvo_BasicsSetParameterFn)(uint32_t id, const void *value, uint32_t length);

/** The interface block that uvo_BasicsParamLookup fills (72 bytes): the library's entry points. */
struct uvo_BasicsInterfaceBlock {
  uint32_t interfaceVersion;             /**< 0 until the library has filled the block */
  uint32_t userCount;                    /**< users attached */
  void *reserved;                        /**< not used */
  void *moduleHandle;                    /**< the library's own handle; the last user frees it */
  uvo_BasicsAttachFn attach;             /**< attaches a user */
  uvo_BasicsReleaseFn release;           /**< above 0: the last user left */
  uvo_BasicsRegisterFn registerOnce;     /**< registers the record; NULL once a record is registered */
  uvo_BasicsTimeBaseFn timeBase;         /**< sets the log's time base */
  uvo_BasicsLookupFn lookup;             /**< uvo_BasicsParamLookup */
  uvo_BasicsSetParameterFn setParameter; /**< sets a parameter */
};

#ifdef __cplusplus
static_assert(sizeof(uvo_BasicsInterfaceBlock) == 72, "interface block is 72 bytes");
static_assert(sizeof(uvo_BasicsDescriptor) == 16, "descriptor entries are 16 bytes");
#endif

/** @{ */
/** Longest path of a temporary file, terminator included. */
#define UVO_TEMP_PATH_MAX 4096

/** Creates a new file (mode 0600, close-on-exec) from pattern, a path ending
 * in "XXXXXX" that receives the unique name, and enters it in the process's
 * table of temporary files, which uvo_RemoveTempFiles empties.
 * \param pattern path ending in six X characters; rewritten in place
 * \return the open descriptor, or -1 with errno set (EMFILE: the table is full) */
UVO_BASICS_API int uvo_TempFileMake(char *pattern);
/** Takes a temporary file out of the table without removing it (it has
 * been renamed into place).
 * \param path the name uvo_TempFileMake gave */
UVO_BASICS_API void uvo_TempFileForget(const char *path);
/** Whether a path is one of the process's temporary files (in the table).
 * \param path the name as uvo_TempFileMake gave it
 * \return 1 when it is, else 0 */
UVO_BASICS_API int uvo_TempFileIsListed(const char *path);
/** Removes a temporary file and takes it out of the table.
 * \param path the name uvo_TempFileMake gave; NULL or empty does nothing
 * \return the result of unlink */
UVO_BASICS_API int uvo_TempFileRemove(const char *path);
/** Removes every temporary file in the table, and cuts every file added to
 * where it is (uvo_StageAppend) back to its old length with its kept bytes
 * put back. Async-signal-safe (unlink, open, pwrite, ftruncate, close; no
 * allocation, no lock): a SIGINT, SIGTERM or SIGHUP handler calls it before
 * the process ends. */
UVO_BASICS_API void uvo_RemoveTempFiles(void);

/** Moves the bytes of the descriptor in, from offset *from up to its end,
 * into the descriptor out at offset *to: by the kernel where it can
 * (copy_file_range, then sendfile), else through a buffer. The descriptors'
 * own positions are not used; both offsets advance by what was moved, also
 * when the copy fails part-way.
 * \param in descriptor read from
 * \param from offset in in to start at; the offset reached
 * \param out descriptor written to
 * \param to offset in out to start at; the offset reached
 * \param readFailed set to 1 when a read failed, else 0
 * \return 0, or -1 with errno set */
UVO_BASICS_API int uvo_CopyBytes(int in, int64_t *from, int out, int64_t *to, int *readFailed);

/** A named output written beside the file it replaces, or an existing file
 * added to where it is (uvo_StageAppend). */
typedef struct uvo_OutputStaging {
  char target[UVO_TEMP_PATH_MAX]; /**< the file replaced or added to (a symbolic link followed) */
  char temp[UVO_TEMP_PATH_MAX];   /**< the temporary file written instead; empty: write the path itself */
  int64_t appendFrom;             /**< added to where it is: the file's length before, else 0 */
  int32_t inPlace;                /**< 1 while the file is added to where it is, its old state kept */
  int32_t reserved;               /**< 0 */
} uvo_OutputStaging;
/** uvo_StageOutput: the output is written to staging->temp. */
#define UVO_OUTPUT_STAGED 1
/** uvo_StageOutput: the path is no regular file (a FIFO, a device), or its folder is not there, and is
 * written directly (where opening it fails with the system's reason). */
#define UVO_OUTPUT_DIRECT 0
/** uvo_StageOutput: no temporary file can be made beside the target; the path is written directly. */
#define UVO_OUTPUT_DIRECT_NO_TEMP 2
/** uvo_StageAppend: the existing file is added to where it is, its length (and the bytes a writer
 * declares with uvo_AppendSaveBytes) kept, so that a failure or a stop puts it back as it was. */
#define UVO_OUTPUT_IN_PLACE 3
/** Prepares writing the named output path. A regular file, or a name not
 * yet taken, is staged: a temporary file "QIL" and six characters is made
 * beside it (beside a symbolic link's target) and entered in the table of
 * temporary files. Anything else is written directly. An existing file the
 * process may not write is refused, and so is a symbolic link the kernel's
 * protected_symlinks rule would not follow (in a sticky folder everybody may
 * write, a link owned by neither the caller nor the folder's owner): EACCES.
 * \param path the output's name
 * \param staging filled; temp stays empty unless the result is UVO_OUTPUT_STAGED
 * \return UVO_OUTPUT_STAGED, UVO_OUTPUT_DIRECT, UVO_OUTPUT_DIRECT_NO_TEMP, or -1 with errno set */
UVO_BASICS_API int uvo_StageOutput(const char *path, uvo_OutputStaging *staging);
/** Prepares adding to the named output path (pages appended to a document).
 * An existing regular file is added to where it is, at the cost of what is
 * added: its length is entered in the table of temporary files, and
 * uvo_DropOutput or a stop signal's uvo_RemoveTempFiles cuts the file back
 * to it and puts back the bytes kept with uvo_AppendSaveBytes, so that the
 * file's old bytes stay as they were; uvo_CommitOutput keeps what was added.
 * A file that is already added to where it is by this process (a staging
 * further out keeps its old state) or is one of its temporary files is
 * written directly. A name not yet taken, and anything that is no regular
 * file, is staged as by uvo_StageOutput; refusals are those of
 * uvo_StageOutput. A writer closes (or flushes) the file before its staging
 * is dropped, so that no buffered byte lands after the file was cut back.
 * \param path the output's name
 * \param staging filled; inPlace is 1 when the result is UVO_OUTPUT_IN_PLACE
 * \return UVO_OUTPUT_IN_PLACE, UVO_OUTPUT_STAGED, UVO_OUTPUT_DIRECT, UVO_OUTPUT_DIRECT_NO_TEMP, or -1
 *         with errno set (EMFILE: the table is full) */
UVO_BASICS_API int uvo_StageAppend(const char *path, uvo_OutputStaging *staging);
/** Keeps the bytes of a file added to where it is (uvo_StageAppend) that
 * a writer is about to change before the file's old end (a link in an
 * earlier page, a count in a header), so that they are put back with the
 * file's length. Bytes past the old end, and a descriptor on a file no
 * staging of this process adds to, keep nothing. Overlapping ranges may be
 * kept again: they are put back latest first.
 * \param fd a descriptor open on the file
 * \param at offset of the first byte to be changed
 * \param length bytes to be changed
 * \return 0, or -1 with errno set (ENOSPC: more than the 512 bytes or 16
 *         ranges a file keeps; the writer then leaves the bytes as they are) */
UVO_BASICS_API int uvo_AppendSaveBytes(int fd, int64_t at, int64_t length);
/** Whether a staging of this process adds to the file where it is
 * (uvo_StageAppend), its old length kept: a writer may then put the new
 * bytes straight into the file instead of holding them until they are
 * complete.
 * \param fd a descriptor open on the file
 * \return 1 when it does, else 0 */
UVO_BASICS_API int uvo_AppendIsKept(int fd);
/** Whether uvo_StageOutput would take the named output, without making a
 * temporary file: for writers that stage their files later.
 * \param path the output's name
 * \return 0, or -1 with errno set where uvo_StageOutput would refuse it */
UVO_BASICS_API int uvo_CheckOutput(const char *path);
/** Puts a finished staged output in place: renamed over the target with the
 * target's mode (and owner where the process may set it), or a new file's
 * mode; a target with several hard links gets the content copied in, so that
 * every name keeps it. The temporary file is gone afterwards either way. A
 * file added to where it is keeps what was added, and its old state is
 * forgotten.
 * \param staging as uvo_StageOutput or uvo_StageAppend left it; nothing happens when it holds neither
 * \return 0, or -1 with errno set */
UVO_BASICS_API int uvo_CommitOutput(uvo_OutputStaging *staging);
/** Removes a staged output's temporary file, leaving the target as it was;
 * a file added to where it is is cut back to its old length and its kept
 * bytes put back (only when it is still the same file).
 * \param staging as uvo_StageOutput or uvo_StageAppend left it */
UVO_BASICS_API void uvo_DropOutput(uvo_OutputStaging *staging);
/** @} */

/** @{ */
/** Number of registrations accepted so far in this process (0 or 1), and the
 * value of one registered parameter copied into value (returns its size, or
 * -1 when the name is not registered).
 * \return the number of registrations accepted so far (0 or 1) */
UVO_BASICS_API int uvo_BasicsRegistrationCount(void);
/** Copies the value of one registered parameter.
 * \param name name of the parameter in the descriptor table
 * \param value where the value is copied
 * \param length size of value in bytes
 * \return the parameter's size, or -1 when the name is not registered */
UVO_BASICS_API int uvo_BasicsRegisteredParameter(const char *name, void *value, uint32_t length);
/** @} */

#ifdef __cplusplus
}
#endif

/** @} */
#endif
