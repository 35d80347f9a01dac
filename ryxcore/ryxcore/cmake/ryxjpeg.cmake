# libryxjpeg: JPEG read and written through libjpeg-turbo; whole files turned
# losslessly through TurboJPEG.
find_package(PkgConfig REQUIRED)
pkg_check_modules(UVO_LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(UVO_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
uvo_add_module(ryxjpeg
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxjpeg.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxjpeg_read.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxjpeg_write.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/ryxjpeg_turn.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/codec_bytes.cpp
  LIBS PkgConfig::UVO_LIBJPEG PkgConfig::UVO_TURBOJPEG)
