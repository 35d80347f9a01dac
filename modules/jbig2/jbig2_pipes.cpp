// The decoder program's children and their pipes. Every child started and
// not yet waited for is in the pipe list; the list lock guards the list, the
// creation lock serialises the creation of pipes and children. The two locks
// never nest.
#include <unistd.h>

#include <list>
#include <mutex>
#include <new>

#include "ryxjbig2_internal.h"
#include "uvo_process.h"

namespace {

struct PipeRecord {
  FILE *stream;
  pid_t pid;
};

std::mutex listLock;
std::mutex creationLock;
std::list<PipeRecord> pipeList;

}  // namespace

FILE *jbig2Popen(const std::vector<std::string> &arguments, const char *mode) {
  RYX_ASSERT(!arguments.empty() && mode);
  RYX_ASSERT(mode[0] == 'r');
  uvo_process::Child child;
  {
    std::lock_guard<std::mutex> creating(creationLock);
    if (!uvo_process::startChild(arguments, true, child)) return nullptr;
  }
  FILE *stream = fdopen(child.output, "rb");
  if (!stream) {
    close(child.output);
    uvo_process::waitChild(child.pid);
    return nullptr;
  }
  std::lock_guard<std::mutex> listing(listLock);
  try {
    pipeList.push_back(PipeRecord{stream, child.pid});
  } catch (const std::bad_alloc &) {
    fclose(stream);
    uvo_process::waitChild(child.pid);
    return nullptr;
  }
  return stream;
}

int jbig2Pclose(FILE *fp) {
  RYX_ASSERT(fp);
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> listing(listLock);
    for (auto it = pipeList.begin(); it != pipeList.end(); ++it)
      if (it->stream == fp) {
        pid = it->pid;
        pipeList.erase(it);
        break;
      }
  }
  // Closing first lets a child still writing see the end of its pipe.
  fclose(fp);
  if (pid < 0) return -1;
  return uvo_process::waitChild(pid);
}
