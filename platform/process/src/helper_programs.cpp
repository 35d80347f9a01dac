/* Where the libraries of this build or installation find its helper
 * programs. */
#include "uvo_process.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace uvo_process {

// Finds the folder of the loaded library that contains an address, then looks for a named program
// in the sibling bin folder and after that at a build-defined path relative to the library. An
// empty string means "not found" and passes through each step to the caller.
std::string directoryOf(const void *address) {
  Dl_info where{};
  if (!address || !dladdr(address, &where) || !where.dli_fname) return std::string();
  std::string path = where.dli_fname;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string executableIn(const std::string &dir, const char *name) {
  if (dir.empty() || !name || !*name) return std::string();
  std::string path = (dir == "/" ? std::string() : dir) + "/" + name;
  struct stat st {};
  // A folder can pass the X_OK test too, so only regular files are accepted; stat follows symbolic
  // links.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0)
    return std::string();
  return path;
}

std::string helperProgramNear(const std::string &libraryDir, const char *name) {
  size_t slash = libraryDir.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  // "/opt/app/lib" gives "/opt/app/bin", and "/lib" gives "/bin".
  std::string found = executableIn(libraryDir.substr(0, slash) + "/bin", name);
  if (!found.empty()) return found;
  found = executableIn(libraryDir + "/" UVO_HELPERDIR_FROM_LIBDIR, name);
  // The installed path without the climb out of the library folder.
  char *resolved = found.empty() ? nullptr : realpath(found.c_str(), nullptr);
  // If realpath fails, the unresolved path is returned.
  if (resolved) {
    found = resolved;
    free(resolved);
  }
  return found;
}

std::string helperProgram(const void *address, const char *name) {
  return helperProgramNear(directoryOf(address), name);
}

}  // namespace uvo_process
