/* Process record creation: the layers are connected once before the first
 * record is made. */
#include <mutex>

#include "core/qil_job.h"
#include "geometry/rotate.h"
#include "pdf/pdf_family.h"
#include "run/layers.h"

void qil_connectLayers() {
  static std::once_flag connected;
  std::call_once(connected, [] {
    qil_registerPdfFamily();
    qil_registerUprightRotation();
  });
}

QIL_API ProcessADT *_QIL_createProcessADT2(uint32_t major, uint32_t minor, uint32_t micro, uint32_t flag) {
  qil_connectLayers();
  return qil_newProcessRecord(major, minor, micro, flag);
}

QIL_API ProcessADT *_QIL_createProcessADT(uint32_t major, uint32_t minor, uint32_t micro) {
  return _QIL_createProcessADT2(major, minor, micro, 0);
}
