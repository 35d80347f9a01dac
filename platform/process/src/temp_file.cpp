/* Private temporary files: mkostemp in $TMPDIR or /tmp. */
#include "uvo_process.h"

#include <fcntl.h>
#include <stdlib.h>

namespace uvo_process {

int makeTempFile(const char *prefix, std::string &path) {
  const char *dir = getenv("TMPDIR");
  path = std::string(dir && *dir ? dir : "/tmp") + "/" + (prefix ? prefix : "") + "XXXXXX";
  /* mkostemp creates the file with mode 0600. */
  int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) path.clear();
  return fd;
}

}  // namespace uvo_process
