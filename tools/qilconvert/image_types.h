// Image types of qilconvert's files: from a type name, from a file's
// extension, and from the first bytes of an input file.
#ifndef QILCONVERT_IMAGE_TYPES_H
#define QILCONVERT_IMAGE_TYPES_H

#include <stdint.h>

#include <string>

namespace qilconvert {

/* QIL_ImageType of an output type name ("tiff", "jpeg", ...) or -1. */
int32_t outputTypeFromName(const std::string &name);

/* Whether qilconvert can write a QIL_ImageType (a file output with a name
 * of its own). */
bool isWritableType(int32_t type);

/* QIL_ImageType of a path's extension (".tif", ".jpg", ...) or -1. */
int32_t typeFromExtension(const std::string &path);

/* QIL_ImageType told by the file's first bytes, or -1 when the file cannot
 * be read or its start is not one qilconvert knows. */
int32_t typeFromContents(const std::string &path);

/* A short name of a QIL_ImageType for messages ("TIFF", "JPEG", ...). */
const char *typeName(int32_t type);

/* The extensions of every type qilconvert can write, in the table's order,
 * each after prefix and joined by separator: ".tif .tiff ...". */
std::string writableExtensions(const char *prefix, const char *separator);

}  // namespace qilconvert

#endif
