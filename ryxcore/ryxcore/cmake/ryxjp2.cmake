# libryxjp2: JPEG 2000 files (JP2) and bare code streams (J2K) read and
# written through openjpeg.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UVO_OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
uvo_add_module(ryxjp2
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxjp2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/codec_bytes.cpp
  LIBS PkgConfig::UVO_OPENJP2)
