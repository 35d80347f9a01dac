#!/usr/bin/env python3
"""Reads an image file through libryxcore alone into raw rows, for inputs
the converter does not read (JBIG): the benchmark runs it under
/usr/bin/time as it runs qilconvert. The rows go to OUTPUT as the module
hands them out (JBIG: packed bits, 1 for black, as in a PBM file). Exits 0
when the file was read, 1 with the library's messages on standard error.

Usage: ryx_read.py LIBDIR FORMAT INPUT OUTPUT   (FORMAT a ryx_codes.h code
       name without "ryx", such as JBIG)
"""
import ctypes
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def codes():
    """The version numbers and format codes of ryx_codes.h."""
    with open(os.path.join(HERE, "..", "platform", "ryxcore", "include", "ryx_codes.h")) as f:
        text = f.read()
    version = [int(re.search(r"#define RYX_VERSION_%s (\d+)" % part, text).group(1))
               for part in ("MAJOR", "MINOR", "MICRO")]
    formats = {name: int(value) for name, value in re.findall(r"\bryx(\w+) = (\d+),", text)}
    return version, formats


def main():
    libdir, format_name, source, target = sys.argv[1:5]
    version, formats = codes()
    lib = ctypes.CDLL(os.path.join(libdir, "libryxcore.so"))
    lib._ryxCreateInfo.restype = ctypes.c_void_p
    lib._ryxCreateInfo.argtypes = [ctypes.c_void_p] * 6 + [ctypes.c_int32] * 4
    for name in ("ryxUseDefaultHandlers", "ryxTranslate", "ryxGetMessageCount"):
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    for name in ("ryxSetSourceType", "ryxSetDestinationType"):
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_int32]
    for name in ("ryxSetSourceFile", "ryxSetDestinationFile"):
        getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.ryxGetMessageAt.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_char_p),
                                    ctypes.c_void_p, ctypes.c_void_p]
    lib.ryxDestroyInfo.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    info = ctypes.c_void_p(lib._ryxCreateInfo(None, None, None, None, None, None, 0, *version))
    ok = (info.value and lib.ryxUseDefaultHandlers(info) and
          lib.ryxSetSourceType(info, formats[format_name]) and lib.ryxSetSourceFile(info, source.encode()) and
          lib.ryxSetDestinationType(info, formats["RAW"]) and lib.ryxSetDestinationFile(info, target.encode()) and
          lib.ryxTranslate(info))
    if info.value:
        for i in range(lib.ryxGetMessageCount(info)):
            text = ctypes.c_char_p()
            if lib.ryxGetMessageAt(info, i, ctypes.byref(text), None, None) and text.value:
                sys.stderr.write(text.value.decode(errors="replace") + "\n")
        lib.ryxDestroyInfo(ctypes.byref(info))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
