/* Prints the JBIG2 decoder program that libryxcore picks by default for a
 * new translation record: scripts/test-install.sh checks that the installed
 * library finds the installed helper. Exits with 1 when it finds none. */
#include <stdio.h>
#include <stdlib.h>

#include <ryxcore.h>

int main(void) {
  ryx_info *info = _ryxCreateInfo(NULL, NULL, NULL, NULL, NULL, NULL, 0, RYX_VERSION_MAJOR, RYX_VERSION_MINOR,
                                  RYX_VERSION_MICRO);
  if (info == NULL) {
    fprintf(stderr, "helper_path: no translation record\n");
    return 1;
  }
  int found = info->jbig2executable != NULL;
  if (found) printf("%s\n", info->jbig2executable);
  ryxDestroyInfo(&info);
  return found ? 0 : 1;
}
