/* The public header compiles as C: every declaration a C caller sees. */
#include "uvoqil.h"

int qil_c_caller_versions(void) {
  ProcessADT *p = QIL_createProcessADT();
  int ok = p != NULL;
  QIL_ImageCharacteristics c = {QIL_RawLineInterleaved};
  (void)c;
  QIL_destroyProcessADT(&p);
  return ok && p == NULL ? QIL_getMajorVersion() * 100 + QIL_getMinorVersion() * 10 + QIL_getBugfixVersion()
                         : -1;
}
