// Image types of qilconvert's files: from a type name, from a file's
// extension, and from the first bytes of an input file.
#ifndef QILCONVERT_IMAGE_TYPES_H
#define QILCONVERT_IMAGE_TYPES_H

#include <stdint.h>
#include <stdio.h>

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

/* Whether an output type stores 16-bit samples. */
bool holdsSixteenBits(int32_t type);

/* The usual extensions of the types qilconvert writes, ".tif .jpg ...". */
std::string writableExtensions();

/* The compression's name as --compression spells it. */
const char *compressionName(int32_t compression);

/* The QIL_CompressType of a --compression name (any case), -1 for a name
 * qilconvert does not know, or kNotOffered for a compression no output of
 * the library writes (lzw, packbits). */
constexpr int32_t kNotOffered = -2;
int32_t compressionFromName(const std::string &name);

/* The compressions an output type offers through --compression, spelt as
 * the option takes them ("none, g4, jpeg"); empty for types without a
 * choice. */
std::string offeredCompressions(int32_t type);
bool offersCompression(int32_t type, int32_t compression);

/* Prints what qilconvert reads and writes, type by type: extensions, how an
 * input is recognised, depths, alpha and the compressions offered. */
void listFormats(FILE *out);

/* Prints every column of the format table for every type, as the library
 * sees it, as a Markdown table. */
void listLibraryFormats(FILE *out);

}  // namespace qilconvert

#endif
