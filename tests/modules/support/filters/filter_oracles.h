/* Independent decoders the filter tests check their output against: qpdf
 * (LZW and Flate streams with /DecodeParms, through a small PDF written here)
 * and Python's zlib and base64 modules. A missing tool fails the test. */
#ifndef RYX_TEST_FILTER_ORACLES_H
#define RYX_TEST_FILTER_ORACLES_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct OracleResult {
  int status = -1; /* exit status of the tool (qpdf: 3 after warnings); -1 when it could not be run */
  Bytes output;    /* what it wrote to its standard output */
};

/* A path for a scratch file in the test's temporary directory. */
std::string scratchPath(const std::string &stem);

/* Decodes a stream with qpdf: filter is "LZWDecode" or "FlateDecode",
 * decodeParms the inside of the /DecodeParms dictionary ("" for none). */
OracleResult qpdfDecode(const Bytes &stream, const std::string &filter, const std::string &decodeParms);

/* Runs a Python program that reads the input bytes from sys.stdin.buffer
 * and writes its result to standard output. */
OracleResult pythonFilter(const std::string &program, const Bytes &input);

/* Python's base64.a85decode (Adobe framing) of each text, in one run; a
 * text it refuses gives an empty result and a test failure. */
std::vector<Bytes> a85decodeEach(const std::vector<Bytes> &texts);

Bytes bytesOf(const std::string &text);
Bytes randomBytes(size_t n, uint32_t seed);
/* Image-like bytes: runs and ramps that compress and predict well. */
Bytes imageBytes(size_t n, uint32_t seed);

#endif
