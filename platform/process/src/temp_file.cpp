/* Private temporary files: made in $TMPDIR or /tmp and entered in the
 * process's table of temporary files, which a stop signal's handler empties. */
#include "uvo_process.h"

#include <stdlib.h>

#include "uvo_basics.h"

namespace uvo_process {

int makeTempFile(const char *prefix, std::string &path) {
  const char *dir = getenv("TMPDIR");
  path = std::string(dir && *dir ? dir : "/tmp") + "/" + (prefix ? prefix : "") + "XXXXXX";
  /* The file is created with mode 0600, close-on-exec. */
  int fd = uvo_TempFileMake(&path[0]);
  if (fd < 0) path.clear();
  return fd;
}

int removeTempFile(const char *path) { return uvo_TempFileRemove(path); }

}  // namespace uvo_process
